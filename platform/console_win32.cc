// Standard output and standard error on Windows: UTF-16 to a console,
// UTF-8 bytes unchanged to a file or a pipe.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "platform/console.h"
#include "platform/wide_text.h"

namespace korvel::platform {

namespace {

// How many of the first `size` bytes end on a whole UTF-8 sequence: a lead
// byte among the last three whose sequence is not complete yet waits for
// the rest. Bytes that are not UTF-8 pass (they show as U+FFFD).
size_t WholeSequences(const char* text, size_t size) {
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// A stream buffer that writes to a console in UTF-16.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buffer_, buffer_ + kSize); }

 protected:
  int_type overflow(int_type c) override {
    if (Flush() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return Flush(); }

 private:
  static constexpr size_t kSize = 4096;

  int Flush() {
    const auto size = static_cast<size_t>(pptr() - pbase());
    const size_t whole = WholeSequences(pbase(), size);
    const std::wstring wide = Widen(std::string_view(pbase(), whole));
    bool ok = true;
    for (size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
      if (!WriteConsoleW(console_, wide.data() + done, chunk, &written, nullptr) || written == 0) {
        ok = false;  // a console that refuses it: the text is lost, as on a closed pipe
        break;
      }
      done += written;
    }
    // An unfinished sequence stays for the next write.
    std::memmove(buffer_, buffer_ + whole, size - whole);
    setp(buffer_, buffer_ + kSize);
    pbump(static_cast<int>(size - whole));
    return ok ? 0 : -1;
  }

  HANDLE console_;
  char buffer_[kSize];
};

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void Prepare(std::ostream& stream, FILE* file, DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (IsConsole(handle)) {
    stream.flush();
    // Never freed: the streams are flushed at the very end of the process.
    stream.rdbuf(new ConsoleBuffer(handle));
  } else {
    std::fflush(file);
    _setmode(_fileno(file), _O_BINARY);
  }
}

}  // namespace

void PrepareStandardStreams() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  Prepare(std::cout, stdout, STD_OUTPUT_HANDLE);
  Prepare(std::cerr, stderr, STD_ERROR_HANDLE);
}

}  // namespace korvel::platform
