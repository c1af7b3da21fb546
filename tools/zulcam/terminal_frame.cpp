// The terminal property frame of zulcam.
#include "terminal_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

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
  Auto,
  Resize,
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

struct TerminalSize {
  unsigned short rows = 0, columns = 0;
  bool operator==(const TerminalSize&) const = default;
};

TerminalSize terminalSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

// How often a waiting frame looks at the terminal's size, to redraw after a resize.
constexpr int kResizeCheckMs = 100;

// One key press; escape sequences of the arrow and paging keys are decoded. Key::Resize when the
// size of the terminal `outFd` changed from `*size` while waiting (then *size is the new one).
Key readKey(int fd, int outFd, TerminalSize* size) {
  unsigned char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kResizeCheckMs);
    if (ready < 0 && errno != EINTR) return Key::Close;
    if (const TerminalSize now = terminalSize(outFd); !(now == *size)) {
      *size = now;
      return Key::Resize;
    }
    if (ready > 0) break;
  }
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
    case 'a':
    case 'A':
      return Key::Auto;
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

unsigned columnsOf(const TerminalSize& size) {
  if (size.columns == 0) return 80;
  return std::max<unsigned>(size.columns, 40);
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
                            const std::vector<LONG>& flags, const std::string& status,
                            unsigned columns) {
  columns = std::max(columns, 40u);
  std::string screen = "\033[H\033[2J";
  auto line = [&](std::string text) {
    if (text.size() > columns) text.resize(columns);
    screen += text + "\033[K\r\n";
  };
  line(" " + caption + " - Properties");
  std::string tabs = " ";
  for (size_t i = 0; i < pages.size(); ++i)
    tabs += i == pageIndex ? "[" + pages[i].title + "] " : " " + pages[i].title + "  ";
  line(tabs);
  line("");
  const FramePage& page = pages[pageIndex];
  if (page.controls.empty()) line("   (no control the camera supports)");
  size_t labelWidth = 0;
  for (const auto& control : page.controls) labelWidth = std::max(labelWidth, control.label.size());
  for (size_t i = 0; i < page.controls.size(); ++i) {
    const FrameControl& control = page.controls[i];
    const LONG value = i < values.size() ? values[i] : control.defaultValue;
    const bool isAuto = i < flags.size() && (flags[i] & 1) != 0;
    char details[128];
    std::snprintf(details, sizeof details, "   (%d..%d, step %d, default %d, %s)",
                  static_cast<int>(control.min), static_cast<int>(control.max),
                  static_cast<int>(control.step), static_cast<int>(control.defaultValue),
                  capsText(control.caps).c_str());
    // The bar takes the room the label, the value and (when they fit) the details leave.
    const std::string mode = isAuto ? " auto" : "";
    const int fixed = static_cast<int>(3 + labelWidth + 4 + 7 + mode.size());
    const bool withDetails =
        static_cast<int>(columns) - fixed - 20 >= static_cast<int>(std::strlen(details));
    const int room = static_cast<int>(columns) - fixed -
                     (withDetails ? static_cast<int>(std::strlen(details)) : 0);
    const int cells = std::clamp(room, 4, 20);
    const double span = static_cast<double>(control.max) - control.min;
    const double fraction = span > 0 ? (static_cast<double>(value) - control.min) / span : 0.0;
    const int full = std::clamp(static_cast<int>(fraction * cells + 0.5), 0, cells);
    char text[320];
    std::snprintf(text, sizeof text, " %s %-*s [%s%s] %6d%s%s", i == selected ? ">" : " ",
                  static_cast<int>(labelWidth), control.label.c_str(),
                  std::string(static_cast<size_t>(full), '#').c_str(),
                  std::string(static_cast<size_t>(cells - full), '.').c_str(),
                  static_cast<int>(value), mode.c_str(), withDetails ? details : "");
    line(text);
  }
  line("");
  line(" " + status);
  line(" Up/Down choose  Left/Right change");
  line(" PgUp/PgDn x10  Home/End min/max");
  line(" d default  a auto/manual");
  line(" Tab next page  q close");
  screen += "\033[J";  // nothing of a longer earlier page stays below
  return screen;
}

namespace {

// The controls' values and flags as the frame opened and as they are now, the page and control
// chosen, and the status line: what the keys change.
class FrameSession {
 public:
  explicit FrameSession(std::vector<FramePage>& pages) : pages_(pages) {
    for (size_t p = 0; p < pages_.size(); ++p) {
      initial_.emplace_back();
      initialFlags_.emplace_back();
      for (auto& control : pages_[p].controls) {
        LONG value = control.defaultValue, flags = 0;
        if (control.get && FAILED(control.get(&value, &flags))) value = control.defaultValue;
        initial_[p].push_back(value);
        initialFlags_[p].push_back(flags);
      }
    }
    current_ = initial_;
    currentFlags_ = initialFlags_;
  }

  std::string render(const std::string& caption, int columns) const {
    return renderFramePage(caption, pages_, page_, selected_, current_[page_], currentFlags_[page_],
                           status_, columns);
  }

  void handle(Key key) {
    if (navigate(key)) return;
    auto& controls = pages_[page_].controls;
    if (controls.empty()) return;
    if (key == Key::Auto)
      toggleAuto(controls[selected_]);
    else
      adjust(controls[selected_], key);
  }

  // "Brightness: 0 -> 10", "Exposure: auto -> manual": what changed since the frame opened.
  void collectChanges(FrameChanges* changes) const {
    auto mode = [](LONG flags) { return (flags & 1) ? "auto" : "manual"; };
    for (size_t p = 0; p < pages_.size(); ++p) {
      for (size_t i = 0; i < pages_[p].controls.size(); ++i) {
        const std::string& label = pages_[p].controls[i].label;
        if (initial_[p][i] != current_[p][i])
          changes->push_back(label + ": " + std::to_string(initial_[p][i]) + " -> " +
                             std::to_string(current_[p][i]));
        if ((initialFlags_[p][i] & 1) != (currentFlags_[p][i] & 1))
          changes->push_back(label + ": " + mode(initialFlags_[p][i]) + " -> " +
                             mode(currentFlags_[p][i]));
      }
    }
  }

 private:
  // Tab, Shift-Tab, Up and Down; false for any other key.
  bool navigate(Key key) {
    const size_t count = pages_[page_].controls.size();
    switch (key) {
      case Key::Resize:
        return true;
      case Key::Tab:
      case Key::BackTab:
        page_ = (page_ + (key == Key::Tab ? 1 : pages_.size() - 1)) % pages_.size();
        selected_ = 0;
        status_.clear();  // it told of the other page
        return true;
      case Key::Up:
        if (selected_ > 0) --selected_;
        return true;
      case Key::Down:
        if (selected_ + 1 < count) ++selected_;
        return true;
      default:
        return false;
    }
  }

  void toggleAuto(FrameControl& control) {
    if (!(control.caps & 1) || !control.set) {
      status_ = control.label + " has no automatic mode.";
      return;
    }
    const bool toAuto = (currentFlags_[page_][selected_] & 1) == 0;
    const HRESULT hr = control.set(current_[page_][selected_], toAuto ? 1 : 2);
    if (FAILED(hr)) {
      status_ = control.label + ": " + describeHresult(hr);
      return;
    }
    LONG value = current_[page_][selected_], flags = toAuto ? 1 : 2;
    if (control.get && FAILED(control.get(&value, &flags))) flags = toAuto ? 1 : 2;
    current_[page_][selected_] = value;
    currentFlags_[page_][selected_] = flags;
    status_ = control.label + " set to " + ((flags & 1) ? "auto" : "manual") + ".";
  }

  // The value a key asks for, or nothing for a key that sets no value.
  std::optional<LONGLONG> target(const FrameControl& control, Key key) const {
    const LONGLONG step = control.step > 0 ? control.step : 1;
    const LONGLONG now = current_[page_][selected_];
    switch (key) {
      case Key::Left:
        return now - step;
      case Key::Right:
        return now + step;
      case Key::PageDown:
        return now - 10 * step;
      case Key::PageUp:
        return now + 10 * step;
      case Key::Home:
        return control.min;
      case Key::End:
        return control.max;
      case Key::Default:
        return control.defaultValue;
      default:
        return std::nullopt;
    }
  }

  void adjust(FrameControl& control, Key key) {
    const auto asked = target(control, key);
    if (!asked) return;
    const LONGLONG value = std::clamp<LONGLONG>(*asked, control.min, control.max);
    if (value == current_[page_][selected_]) return;
    const HRESULT hr = control.set ? control.set(static_cast<LONG>(value), 2) : E_NOTIMPL;
    if (FAILED(hr)) {
      status_ = control.label + ": " + describeHresult(hr);
      return;
    }
    LONG read = static_cast<LONG>(value), flags = 0;
    if (control.get && FAILED(control.get(&read, &flags))) read = static_cast<LONG>(value);
    current_[page_][selected_] = read;
    currentFlags_[page_][selected_] = flags;
    status_ = control.label + " set to " + std::to_string(read) + ".";
  }

  std::vector<FramePage>& pages_;
  std::vector<std::vector<LONG>> initial_, current_, initialFlags_, currentFlags_;
  size_t page_ = 0, selected_ = 0;
  std::string status_ = "Ready.";
};

}  // namespace

HRESULT runTerminalFrame(int inFd, int outFd, const std::string& caption,
                         std::vector<FramePage>& pages, FrameChanges* changes) {
  if (pages.empty()) return S_OK;
  RawTerminal terminal(inFd, outFd);
  if (!terminal.active()) return E_FAIL;
  FrameSession session(pages);
  TerminalSize size = terminalSize(outFd);
  for (;;) {
    writeAll(outFd, session.render(caption, columnsOf(size)));
    const Key key = readKey(inFd, outFd, &size);
    if (key == Key::Close) break;
    session.handle(key);
  }
  if (changes) session.collectChanges(changes);
  return S_OK;
}

}  // namespace zulcam
