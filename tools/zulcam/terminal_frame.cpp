// The terminal property frame of zulcam.
#include "terminal_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "errors.h"

namespace zulcam {

namespace {

enum class Key {
  None,
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  Tab,
  BackTab,
  Default,
  Close
};

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one byte, waiting at most `timeoutMs` (-1: forever). False on end of input or timeout.
bool readByte(int fd, int timeoutMs, unsigned char* byte) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// One key press; escape sequences of the arrow and paging keys are decoded.
Key readKey(int fd) {
  unsigned char c = 0;
  if (!readByte(fd, -1, &c)) return Key::Close;  // the terminal went away
  switch (c) {
    case 'q':
    case 'Q':
    case 0x03:
    case 0x04:
      return Key::Close;
    case '\t':
      return Key::Tab;
    case 'd':
    case 'D':
      return Key::Default;
    case 'k':
      return Key::Up;
    case 'j':
      return Key::Down;
    case 'h':
      return Key::Left;
    case 'l':
      return Key::Right;
    case 0x1B:
      break;
    default:
      return Key::None;
  }
  unsigned char next = 0;
  if (!readByte(fd, 50, &next) || (next != '[' && next != 'O')) return Key::None;
  std::string sequence;
  unsigned char part = 0;
  while (readByte(fd, 50, &part)) {
    sequence += static_cast<char>(part);
    if ((part >= 'A' && part <= 'Z') || part == '~' || sequence.size() > 8) break;
  }
  if (sequence == "A") return Key::Up;
  if (sequence == "B") return Key::Down;
  if (sequence == "C") return Key::Right;
  if (sequence == "D") return Key::Left;
  if (sequence == "H" || sequence == "1~") return Key::Home;
  if (sequence == "F" || sequence == "4~") return Key::End;
  if (sequence == "5~") return Key::PageUp;
  if (sequence == "6~") return Key::PageDown;
  if (sequence == "Z") return Key::BackTab;
  return Key::None;
}

unsigned terminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
  return 80;
}

std::string capsText(LONG caps) {
  const bool isAuto = (caps & 1) != 0, isManual = (caps & 2) != 0;
  if (isAuto && isManual) return "auto/manual";
  if (isAuto) return "auto";
  if (isManual) return "manual";
  return "-";
}

// Restores the terminal's mode and screen however the frame ends.
class RawTerminal {
 public:
  RawTerminal(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {
    if (tcgetattr(inFd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | BRKINT | ISTRIP | INPCK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(inFd_, TCSAFLUSH, &raw) != 0) return;
    active_ = true;
    writeAll(outFd_, "\033[?1049h\033[?25l");  // alternate screen, cursor hidden
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() {
    if (!active_) return;
    writeAll(outFd_, "\033[?25h\033[?1049l");
    tcsetattr(inFd_, TCSAFLUSH, &saved_);
  }
  bool active() const { return active_; }

 private:
  int inFd_, outFd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string renderFramePage(const std::string& caption, const std::vector<FramePage>& pages,
                            size_t pageIndex, size_t selected, const std::vector<LONG>& values,
                            const std::string& status, unsigned columns) {
  std::string screen = "\033[H\033[2J";
  auto line = [&](std::string text) {
    if (text.size() > columns) text.resize(columns);
    screen += text + "\r\n";
  };
  line(" " + caption + " - Properties");
  std::string tabs = " ";
  for (size_t i = 0; i < pages.size(); ++i)
    tabs += i == pageIndex ? "[ " + pages[i].title + " ]  " : "  " + pages[i].title + "    ";
  line(tabs);
  line("");
  const FramePage& page = pages[pageIndex];
  if (page.controls.empty()) line("   (this page has no control the camera supports)");
  size_t labelWidth = 0;
  for (const auto& control : page.controls) labelWidth = std::max(labelWidth, control.label.size());
  for (size_t i = 0; i < page.controls.size(); ++i) {
    const FrameControl& control = page.controls[i];
    const LONG value = i < values.size() ? values[i] : control.defaultValue;
    constexpr int kCells = 20;
    const double span = static_cast<double>(control.max) - control.min;
    const double fraction = span > 0 ? (static_cast<double>(value) - control.min) / span : 0.0;
    const int full = std::clamp(static_cast<int>(fraction * kCells + 0.5), 0, kCells);
    char text[256];
    std::snprintf(text, sizeof text, " %s %-*s [%s%s] %6d   (%d..%d, step %d, default %d, %s)",
                  i == selected ? ">" : " ", static_cast<int>(labelWidth), control.label.c_str(),
                  std::string(static_cast<size_t>(full), '#').c_str(),
                  std::string(static_cast<size_t>(kCells - full), '.').c_str(),
                  static_cast<int>(value), static_cast<int>(control.min),
                  static_cast<int>(control.max), static_cast<int>(control.step),
                  static_cast<int>(control.defaultValue), capsText(control.caps).c_str());
    line(text);
  }
  line("");
  line(" " + status);
  line(" Up/Down choose  Left/Right change  PgUp/PgDn x10  Home/End min/max  d default");
  line(" Tab next page  q close");
  return screen;
}

HRESULT runTerminalFrame(int inFd, int outFd, const std::string& caption,
                         std::vector<FramePage>& pages, FrameChanges* changes) {
  if (pages.empty()) return S_OK;
  RawTerminal terminal(inFd, outFd);
  if (!terminal.active()) return E_FAIL;

  // The value each control had when the frame opened, and its value now, per page.
  std::vector<std::vector<LONG>> initial(pages.size()), current(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    for (auto& control : pages[p].controls) {
      LONG value = control.defaultValue, flags = 0;
      if (control.get && FAILED(control.get(&value, &flags))) value = control.defaultValue;
      initial[p].push_back(value);
      current[p].push_back(value);
    }
  }

  size_t page = 0, selected = 0;
  std::string status = "Ready.";
  for (;;) {
    writeAll(outFd, renderFramePage(caption, pages, page, selected, current[page], status,
                                    terminalColumns(outFd)));
    const Key key = readKey(inFd);
    if (key == Key::Close) break;
    auto& controls = pages[page].controls;
    switch (key) {
      case Key::Tab:
        page = (page + 1) % pages.size();
        selected = 0;
        continue;
      case Key::BackTab:
        page = (page + pages.size() - 1) % pages.size();
        selected = 0;
        continue;
      case Key::Up:
        if (selected > 0) --selected;
        continue;
      case Key::Down:
        if (selected + 1 < controls.size()) ++selected;
        continue;
      default:
        break;
    }
    if (controls.empty()) continue;
    FrameControl& control = controls[selected];
    const LONGLONG step = control.step > 0 ? control.step : 1;
    LONGLONG target = current[page][selected];
    switch (key) {
      case Key::Left:
        target -= step;
        break;
      case Key::Right:
        target += step;
        break;
      case Key::PageDown:
        target -= 10 * step;
        break;
      case Key::PageUp:
        target += 10 * step;
        break;
      case Key::Home:
        target = control.min;
        break;
      case Key::End:
        target = control.max;
        break;
      case Key::Default:
        target = control.defaultValue;
        break;
      default:
        continue;
    }
    target = std::clamp<LONGLONG>(target, control.min, control.max);
    if (target == current[page][selected]) continue;
    const HRESULT hr = control.set ? control.set(static_cast<LONG>(target), 2) : E_NOTIMPL;
    if (FAILED(hr)) {
      status = control.label + ": " + describeHresult(hr);
      continue;
    }
    LONG value = static_cast<LONG>(target), flags = 0;
    if (control.get && FAILED(control.get(&value, &flags))) value = static_cast<LONG>(target);
    current[page][selected] = value;
    status = control.label + " set to " + std::to_string(value) + ".";
  }

  if (changes) {
    for (size_t p = 0; p < pages.size(); ++p)
      for (size_t i = 0; i < pages[p].controls.size(); ++i)
        if (initial[p][i] != current[p][i])
          changes->push_back(pages[p].controls[i].label + ": " + std::to_string(initial[p][i]) +
                             " -> " + std::to_string(current[p][i]));
  }
  return S_OK;
}

}  // namespace zulcam
