// An open file descriptor owned by one object and closed when that object
// goes (or is moved over): the one place where the file layer's owners of a
// descriptor (locks, markers, files read or appended to) close it.
#ifndef KORVEL_PLATFORM_DESCRIPTOR_H_
#define KORVEL_PLATFORM_DESCRIPTOR_H_

#include <utility>

namespace korvel::platform {

class Descriptor {
 public:
  // None held.
  Descriptor() = default;
  // Owns fd; a negative fd is none.
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes it now (the flock of a file whose only descriptor this is ends
  // with it); nothing when none is held. Never throws.
  void Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_DESCRIPTOR_H_
