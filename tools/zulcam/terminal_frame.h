// The terminal property frame: a full-screen page per property page, where the arrow keys choose
// and change a control and q closes the frame.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <zulplatform/types.h>

namespace zulcam {

// One control of a page, in the driver's units.
struct FrameControl {
  std::string label;
  LONG min = 0, max = 0, step = 1, defaultValue = 0, caps = 0;
  std::function<HRESULT(LONG* value, LONG* flags)> get;
  std::function<HRESULT(LONG value, LONG flags)> set;
};

struct FramePage {
  std::string title;
  std::vector<FrameControl> controls;
};

// What the user changed while the frame was open, one line per control ("Brightness: 128 -> 130").
using FrameChanges = std::vector<std::string>;

// Runs the frame on the terminal whose input is `inFd` and output `outFd` until the user closes
// it (q, or Ctrl-C / Ctrl-D). Up/Down choose a control, Left/Right change it by its step,
// PageUp/PageDown by ten steps, Home/End go to its minimum/maximum, d restores its default, a
// switches a control that has an automatic mode between auto and manual, Tab/Shift-Tab switch
// pages. Each change is written at once (a value in manual mode). The page is redrawn when the
// terminal is resized. The terminal's mode is restored on every path. E_FAIL when the terminal
// cannot be put in raw mode.
HRESULT runTerminalFrame(int inFd, int outFd, const std::string& caption,
                         std::vector<FramePage>& pages, FrameChanges* changes);

// The screen text of one page, as the frame draws it (for a terminal `columns` wide, 40 at the
// least): each control's value and flags (`flags`, 1 auto).
std::string renderFramePage(const std::string& caption, const std::vector<FramePage>& pages,
                            size_t pageIndex, size_t selected, const std::vector<LONG>& values,
                            const std::vector<LONG>& flags, const std::string& status,
                            unsigned columns);

}  // namespace zulcam
