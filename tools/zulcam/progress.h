// The capture progress bar of zulcam: one line on standard error, redrawn in place, only when
// standard error is a terminal.
#pragma once

#include <cstdio>
#include <string>

namespace zulcam {

class ProgressBar {
 public:
  // `enabled` false: the bar draws nothing. Goal: a frame count, or else a duration in seconds.
  ProgressBar(FILE* out, bool enabled, unsigned goalFrames, double goalSeconds);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  // Redraws at most ten times a second, and always when `force`.
  void update(unsigned frames, double framesPerSecond, double elapsedSeconds, bool force = false);
  // Ends the bar's line, leaving its last state visible.
  void finish();
  // Whether the bar draws.
  bool enabled() const { return enabled_; }

  // The text of the bar for a terminal `columns` wide (without the carriage return).
  static std::string render(unsigned frames, unsigned goalFrames, double goalSeconds,
                            double framesPerSecond, double elapsedSeconds, unsigned columns);

 private:
  FILE* out_;
  bool enabled_;
  bool drawn_ = false;
  unsigned goalFrames_;
  double goalSeconds_;
  double lastDraw_ = -1.0;
  unsigned lastFrames_ = 0;
};

// Whether standard error is a terminal.
bool stderrIsTerminal();

}  // namespace zulcam
