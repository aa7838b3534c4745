/*
 * The moves hand the handle over with std::exchange, leaving the source closed; assignment first
 * closes the library it held, and destruction closes it too.
 */
#include "platform/library.h"

#include <utility>

namespace korvel::platform {

SharedLibrary::~SharedLibrary() { Close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

}  // namespace korvel::platform
