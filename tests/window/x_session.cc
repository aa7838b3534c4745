/*
 * Starts a private Xvfb server and background programs with posix_spawn, ends them by pid, and
 * inspects top-level windows through the server's Xlib connection. XServer learns the display
 * number Xvfb chose through a pipe, and every window helper goes through XServer::display(), so
 * the XServer must outlive any use of them. Both classes end their child through Stop, which sends
 * a given signal and falls back to SIGKILL. Reap turns a death by signal into 128 + signal. Every
 * wait polls through WaitFor, so none blocks past its deadline.
 */
#include "tests/window/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace korvel::test {

using Clock = std::chrono::steady_clock;

// The condition is tested before the deadline, so even a zero timeout tests it once;
// Process::Running relies on that.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Walks PATH entry by entry and searches /usr/bin:/bin when PATH is unset. An empty entry means
// the current directory, so "/x::/y" tries /x, then ., then /y.
std::string FindProgram(const std::string& name, const std::string& package) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    // On the last entry colon is npos, and npos - start is still large enough for substr to take
    // the rest of the string.
    std::string dir = dirs.substr(start, colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw std::runtime_error(name + " not found on PATH: install the Debian package " + package);
}

namespace {

// Starts program with the current environment, `env` laid over it, and the
// given file actions; returns its pid.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const EnvList& env, posix_spawn_file_actions_t* actions) {
  std::vector<std::string> env_strings = Environment(env);
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> argv_strings = Arguments(program, args);
  std::vector<char*> argv = CStrings(argv_strings);

  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  int rc = posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data());
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

// waitpid without blocking; the exit code once the child has ended.
std::optional<int> Reap(pid_t pid) {
  int status = 0;
  pid_t r;
  // Retries only on EINTR. A child that still runs gives r == 0, and any other failure gives -1;
  // both return nullopt.
  while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r != pid) return std::nullopt;
  // SIGKILL (9), for example, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends a child of ours by its pid: `sig` first, SIGKILL when it lingers.
void Stop(pid_t pid, int sig) {
  // A child that has already ended is reaped here and gets no signal.
  if (Reap(pid)) return;
  kill(pid, sig);
  // Gives the child 5 s to end on `sig`; after SIGKILL the blocking waitpid below reaps it.
  if (WaitFor([pid] { return Reap(pid).has_value(); }, std::chrono::milliseconds(5000))) return;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {

// Windows come and go while the tests look at them; a request about one that
// has just gone is no reason to end the test program, which is what Xlib's
// default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XServer::XServer() {
  // The handler is process-wide, so it covers every later request on any connection, including
  // display_.
  XSetErrorHandler(IgnoreXError);
  std::string xvfb = FindProgram("Xvfb", "xvfb");
  int fds[2];
  // O_CLOEXEC keeps both ends out of other children. The copy that dup2 makes on descriptor 3 in
  // Xvfb does not carry the flag, so only that copy survives exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Xvfb writes the display number it took to descriptor 3 once it listens.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, dir_.File("log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in order, so descriptor 1 is already open on the log when it is copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  try {
    pid_ = Spawn(xvfb,
                 {"-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                  "-noreset"},
                 {}, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With our write end closed, read returns 0 once Xvfb exits without writing, which ends the loop
  // early instead of waiting out the deadline.
  close(fds[1]);

  std::string number;
  auto deadline = Clock::now() + kWindowTimeout;
  // The number may come in pieces, so reading goes on until a newline. The 100 ms poll lets the
  // loop recheck the deadline. Output of "99\n" gives the name ":99".
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    Stop(pid_, SIGTERM);
    throw std::runtime_error("Xvfb did not start: " + ReadFile(dir_.File("log")));
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) {
    Stop(pid_, SIGTERM);
    throw std::runtime_error("cannot connect to Xvfb on " + name_);
  }
}

XServer::~XServer() {
  if (display_ != nullptr) XCloseDisplay(display_);
  // SIGTERM first, so Xvfb gets 5 s to end before SIGKILL.
  Stop(pid_, SIGTERM);
}

// Like XServer's child, but standard output and error go to separate files, which out() and err()
// read.
Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const EnvList& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, dir_.File("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, dir_.File("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  try {
    pid_ = Spawn(program, args, env, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  // Once Wait has recorded an exit the child is already reaped and is not signalled.
  if (!exit_code_) Stop(pid_, SIGKILL);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (!exit_code_) {
    // WaitFor's result is not needed: exit_code_ itself records the end. It is cached, so the pid
    // is reaped only once.
    WaitFor([this] { return (exit_code_ = Reap(pid_)).has_value(); }, timeout);
  }
  return exit_code_;
}

namespace {

std::string WindowName(Display* display, WindowId window) {
  char* name = nullptr;
  // A missing WM_NAME gives an empty string, so a search for "" matches unnamed windows.
  if (!XFetchName(display, window, &name) || name == nullptr) return {};
  std::string result = name;
  XFree(name);
  return result;
}

}  // namespace

WindowId FindWindow(const XServer& server, const std::string& name) {
  Display* display = server.display();
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are checked, in bottom-to-top stacking order; the first
  // viewable one with the name wins.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return 0;
  }
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && WindowName(display, children[i]) == name) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

WindowId WaitForWindow(const XServer& server, const std::string& name) {
  WindowId found = 0;
  // WaitFor's result is dropped; found stays 0 when the timeout passes.
  WaitFor([&] { return (found = FindWindow(server, name)) != 0; });
  return found;
}

Geometry WindowGeometry(const XServer& server, WindowId window) {
  Display* display = server.display();
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  Geometry g;
  g.width = attributes.width;
  g.height = attributes.height;
  Window child = 0;
  // Translating the window's own (0, 0) to the root gives the client area's place on the screen.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
  return g;
}

namespace {

// The 32-bit items of a property, with its type.
std::vector<long> Property(Display* display, WindowId window, const char* property,
                           Atom* type_out) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom atom = XInternAtom(display, property, False);
  std::vector<long> values;
  // Reads at most 1024 items. Xlib hands format-32 data back as an array of long, which is why the
  // items are read as long even where long is 64 bits.
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      format == 32) {
    const long* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  // When the property is missing, type is None (0) and the list is empty.
  if (type_out != nullptr) *type_out = type;
  return values;
}

}  // namespace

std::vector<std::string> AtomProperty(const XServer& server, WindowId window, const char* property) {
  Atom type = 0;
  Display* display = server.display();
  std::vector<long> values = Property(display, window, property, &type);
  std::vector<std::string> names;
  // A property of another type, or a missing one, gives an empty list.
  if (type != XA_ATOM) return names;
  for (long value : values) {
    char* name = XGetAtomName(display, static_cast<Atom>(value));
    if (name != nullptr) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

std::vector<long> LongProperty(const XServer& server, WindowId window, const char* property) {
  return Property(server.display(), window, property, nullptr);
}

SizeLimits WindowSizeLimits(const XServer& server, WindowId window) {
  XSizeHints hints{};
  long supplied = 0;
  SizeLimits limits;
  // Limits whose flag is not set stay 0.
  if (!XGetWMNormalHints(server.display(), window, &hints, &supplied)) return limits;
  if (hints.flags & PMinSize) {
    limits.min_width = hints.min_width;
    limits.min_height = hints.min_height;
  }
  if (hints.flags & PMaxSize) {
    limits.max_width = hints.max_width;
    limits.max_height = hints.max_height;
  }
  return limits;
}

Image Capture(const XServer& server, WindowId window) {
  Geometry g = WindowGeometry(server, window);
  Image image;
  XImage* x = XGetImage(server.display(), window, 0, 0, static_cast<unsigned>(g.width),
                        static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
  if (x == nullptr) throw std::runtime_error("cannot capture the window");
  image.width = g.width;
  image.height = g.height;
  // Each channel scaled to 8 bits through its mask.
  auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
    if (mask == 0) return 0;
    unsigned long value = pixel & mask;
    while ((mask & 1) == 0) {
      mask >>= 1;
      value >>= 1;
    }
    return static_cast<uint32_t>(value * 255 / mask);
  };
  for (int y = 0; y < image.height; ++y) {
    for (int x0 = 0; x0 < image.width; ++x0) {
      unsigned long pixel = XGetPixel(x, x0, y);
      // Packed as 0xRRGGBB in row order, the layout Image::at indexes.
      image.pixels.push_back(channel(pixel, x->red_mask) << 16 |
                             channel(pixel, x->green_mask) << 8 |
                             channel(pixel, x->blue_mask));
    }
  }
  XDestroyImage(x);
  return image;
}

void PressKey(const XServer& server, WindowId window, const std::string& key) {
  // Looked up on the first call only.
  static const std::string xdotool = FindProgram("xdotool", "xdotool");
  RunResult r = Run(xdotool, {"key", "--window", std::to_string(window), key},
                    {{"DISPLAY", server.name()}});
  // A key that closes the window makes the key release fail: that is fine.
  XWindowAttributes attributes{};
  // XSync lets the server handle all earlier requests before the query. For a window that is gone,
  // the query then returns 0, and IgnoreXError keeps the error from ending the program.
  XSync(server.display(), False);
  bool still_there = XGetWindowAttributes(server.display(), window, &attributes) != 0;
  // A failing xdotool counts as an error only while the window is still there.
  if (r.exit_code != 0 && still_there) {
    throw std::runtime_error("xdotool key " + key + " failed: " + r.err);
  }
}

Image CaptureHeldForm(const XServer& server, const std::function<bool()>& ready) {
  // The form must already be shown once `ready` holds, so FindWindow is tried only once. The
  // capture comes before Escape, so the image shows the form while it is held.
  if (!WaitFor(ready)) throw std::runtime_error("the program did not get ready");
  WindowId form = FindWindow(server, "Vantro Korvel");
  if (form == 0) throw std::runtime_error("no form \"Vantro Korvel\" is shown");
  Image image = Capture(server, form);
  PressKey(server, form, "Escape");
  return image;
}

void RequestClose(const XServer& server, WindowId window) {
  Display* display = server.display();
  XEvent event{};
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, the form a window manager's close
  // request takes. It is sent straight to the window with no event mask, so it reaches the client
  // that owns it. XSync flushes it before returning.
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

}  // namespace korvel::test
