// The capture progress bar of zulcam.
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace zulcam {

namespace {

unsigned terminalColumns(FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(FILE* out, bool enabled, unsigned goalFrames, double goalSeconds)
    : out_(out), enabled_(enabled), goalFrames_(goalFrames), goalSeconds_(goalSeconds) {}

std::string ProgressBar::render(unsigned frames, unsigned goalFrames, double goalSeconds,
                                double framesPerSecond, double elapsedSeconds, unsigned columns) {
  double fraction = 0.0;
  char counts[96];
  if (goalFrames > 0) {
    fraction = static_cast<double>(frames) / goalFrames;
    std::snprintf(counts, sizeof counts, " %u/%u frames  %.1f fps  %.1f s", frames, goalFrames,
                  framesPerSecond, elapsedSeconds);
  } else {
    fraction = goalSeconds > 0 ? elapsedSeconds / goalSeconds : 0.0;
    std::snprintf(counts, sizeof counts, " %u frames  %.1f fps  %.1f/%.1f s", frames,
                  framesPerSecond, elapsedSeconds, goalSeconds);
  }
  fraction = std::clamp(fraction, 0.0, 1.0);
  const std::string tail(counts);
  // The bar takes what the counts leave, between 10 and 40 cells.
  const int room = static_cast<int>(columns) - static_cast<int>(tail.size()) - 3;
  const int cells = std::clamp(room, 10, 40);
  const int full = static_cast<int>(fraction * cells + 0.5);
  std::string bar = "[";
  bar.append(static_cast<size_t>(full), '#');
  bar.append(static_cast<size_t>(cells - full), '.');
  bar += "]";
  std::string line = bar + tail;
  if (line.size() >= columns && columns > 1) line.resize(columns - 1);
  return line;
}

void ProgressBar::update(unsigned frames, double framesPerSecond, double elapsedSeconds,
                         bool force) {
  if (!enabled_) return;
  // The final update measures to the last frame's arrival, earlier than the last redraw's clock:
  // the bar never goes back.
  elapsedSeconds = std::max(elapsedSeconds, lastDraw_);
  frames = std::max(frames, lastFrames_);
  lastFrames_ = frames;
  if (!force && lastDraw_ >= 0 && elapsedSeconds - lastDraw_ < 0.1) return;
  lastDraw_ = elapsedSeconds;
  const std::string line = render(frames, goalFrames_, goalSeconds_, framesPerSecond,
                                  elapsedSeconds, terminalColumns(out_));
  std::fprintf(out_, "\r%s\033[K", line.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!enabled_ || !drawn_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace zulcam
