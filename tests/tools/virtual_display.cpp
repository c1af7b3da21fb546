// Xvfb for a test, and its screen's pixels through XGetImage.
#include "virtual_display.h"

#include <csignal>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zul::test {

struct VirtualDisplay::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

VirtualDisplay::VirtualDisplay() : connection_(std::make_unique<Connection>()) {
  std::string server;
  for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
    if (access(candidate, X_OK) == 0) server = candidate;
  if (server.empty()) return;
  for (int n = 100 + getpid() % 400; n < 1000 && name_.empty(); n += 7) {
    if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
    const std::string display = ":" + std::to_string(n);
    std::vector<std::string> args = {server,       display,     "-screen", "0",
                                     "800x600x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 100 && !connection_->display; ++i) {  // up to 5 s for it to listen
      connection_->display = XOpenDisplay(display.c_str());
      if (!connection_->display) usleep(50'000);
    }
    if (connection_->display) {
      name_ = display;
    } else {  // another server took the number meanwhile, or this one failed: the next number
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  connection_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::vector<unsigned long>> VirtualDisplay::screenshot() const {
  std::vector<std::vector<unsigned long>> rows;
  Display* display = connection_->display;
  if (!display) return rows;
  const ::Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return rows;
  for (int y = 0; y < attributes.height; ++y) {
    rows.emplace_back();
    for (int x = 0; x < attributes.width; ++x) rows.back().push_back(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return rows;
}

}  // namespace zul::test
