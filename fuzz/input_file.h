// For fuzz targets whose entry point reads a file: the input's bytes written
// whole to one file of this process, rewritten for each input.
#ifndef KORVEL_FUZZ_INPUT_FILE_H_
#define KORVEL_FUZZ_INPUT_FILE_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvel::fuzz {

// /tmp/korvel-<name>-<pid>, holding exactly data[0, size).
inline const std::string& WriteInputFile(const char* name, const uint8_t* data, size_t size) {
  static const std::string path =
      std::string("/tmp/korvel-") + name + "-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path;
}

}  // namespace korvel::fuzz

#endif  // KORVEL_FUZZ_INPUT_FILE_H_
