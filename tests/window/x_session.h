// What the window tests need around a program under test: a private Xvfb
// server, a program running in the background, polling with a deadline,
// looking at top-level windows (name, geometry, properties, pixels) and
// driving keys with xdotool.
#ifndef KORVEL_TESTS_WINDOW_X_SESSION_H_
#define KORVEL_TESTS_WINDOW_X_SESSION_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

struct _XDisplay;

namespace korvel::test {

// An X window id (Xlib's Window), kept out of this header: Xlib's macros
// clash with GoogleTest's names.
using WindowId = unsigned long;

// The bound on every wait of the window tests: generous, for slow machines.
constexpr std::chrono::milliseconds kWindowTimeout{30000};

// Polls `condition` every 50 ms until it holds (true) or `timeout` has
// passed (false).
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = kWindowTimeout);

// The full path of a program found on PATH; throws std::runtime_error when
// it is not there, naming the Debian package that brings it.
std::string FindProgram(const std::string& name, const std::string& package);

// An Xvfb server (1024 x 768, 24 bits) on a display number it picks itself,
// and a connection to it. Throws std::runtime_error when the server does not
// start within kWindowTimeout. The destructor closes the connection and ends
// the server.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }  // ":N", for DISPLAY
  _XDisplay* display() const { return display_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string name_;
  _XDisplay* display_ = nullptr;
};

// A program started in the background with `env` laid over the current
// environment; its standard output and error go to files, its standard input
// is empty. The destructor kills it (SIGKILL, by its pid) if it still runs,
// and reaps it.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const EnvList& env);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit code (128 + signal for a signal) once the program has ended
  // within `timeout`; nullopt while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kWindowTimeout);
  bool Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

  std::string out() const { return ReadFile(dir_.File("out")); }
  std::string err() const { return ReadFile(dir_.File("err")); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// A viewable top-level window whose name (WM_NAME) is `name`, or 0.
WindowId FindWindow(const XServer& server, const std::string& name);

// Waits for FindWindow to find one; 0 when none came within the timeout.
WindowId WaitForWindow(const XServer& server, const std::string& name);

struct Geometry {
  int x = 0, y = 0;  // of the client area, on the root window
  int width = 0, height = 0;
};
Geometry WindowGeometry(const XServer& server, WindowId window);

// The names of the atoms in an ATOM-typed property (empty when absent).
std::vector<std::string> AtomProperty(const XServer& server, WindowId window, const char* property);

// The values of a 32-bit property of any type (empty when absent).
std::vector<long> LongProperty(const XServer& server, WindowId window, const char* property);

// The minimum and maximum size the window asks the window manager for
// (WM_NORMAL_HINTS); zeros when it asks for none.
struct SizeLimits {
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};
SizeLimits WindowSizeLimits(const XServer& server, WindowId window);

// The client area's pixels as 0xRRGGBB, row by row.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  bool operator==(const Image&) const = default;
};
Image Capture(const XServer& server, WindowId window);

// Sends `key` (an X keysym name such as "Return" or "n") to `window` with
// xdotool; throws std::runtime_error when xdotool fails.
void PressKey(const XServer& server, WindowId window, const std::string& key);

// With a program that holds the main form "Vantro Korvel" after its job
// (KORVEL_WINDOW_HOLD_MS): waits for `ready`, captures the form, then ends
// the hold with Escape. Throws std::runtime_error when `ready` or the form
// does not come within kWindowTimeout.
Image CaptureHeldForm(const XServer& server, const std::function<bool()>& ready);

// Sends `window` the window manager's close request (WM_DELETE_WINDOW).
void RequestClose(const XServer& server, WindowId window);

}  // namespace korvel::test

#endif  // KORVEL_TESTS_WINDOW_X_SESSION_H_
