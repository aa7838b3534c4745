#include "platform/file_copies.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/syscalls.h"

namespace korvel::platform {

using namespace file_basics;

namespace {

// Copies the regular file `from` into a writer for `to` with the source's
// permission bits (and owner, as root), then commits it as `commit` says.
// False when the source cannot be read or the target cannot be written.
template <typename Commit>
bool CopyInto(const std::string& from, const std::string& to, WriteTarget target,
              Commit commit) {
  FileInfo st;
  if (sys::Stat(from.c_str(), &st) != 0 || !st.regular()) return false;
  int in = sys::Open(from.c_str(), kOpenRead | kOpenNonBlock);
  if (in < 0) return false;
  Descriptor closer(in);
  if (sys::Fstat(in, &st) != 0 || !st.regular()) return false;
  try {
    AtomicFileWriter temp(to, target);
    std::vector<char> buf(1 << 16);
    for (;;) {
      std::ptrdiff_t r = sys::Read(in, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      temp.Append(std::string_view(buf.data(), static_cast<size_t>(r)));
    }
    return commit(temp, st);
  } catch (const EInOutError&) {
    return false;
  }
}

}  // namespace

bool CopyFileNoReplace(const std::string& from, const std::string& to, WriteTarget target) {
  // Refusals first, before the source is even looked at.
  if (CheckResolvedTarget(to, ResolveTarget(to, "cannot write " + to, target), target)) return false;
  // The copy goes to a temporary file first and is then linked in under the
  // target's name: link() never replaces an existing file, and the target
  // appears whole or not at all.
  return CopyInto(from, to, target, [](AtomicFileWriter& temp, const FileInfo& st) {
    temp.SetNewFilePermissions(st.mode & 0777, st.owner, st.group);
    return temp.CommitNoReplace();
  });
}

bool CopyFileReplacing(const std::string& from, const std::string& to, WriteTarget target) {
  CheckResolvedTarget(to, ResolveTarget(to, "cannot write " + to, target), target);
  return CopyInto(from, to, target, [](AtomicFileWriter& temp, const FileInfo& st) {
    temp.SetPermissions(st.mode & 0777, st.owner, st.group);
    temp.Commit();
    return true;
  });
}
}  // namespace korvel::platform
