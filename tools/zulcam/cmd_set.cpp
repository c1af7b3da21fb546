// zulcam set: a camera's controls through ICameraDs, applied whole or not at all.
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "command_line.h"
#include "commands.h"
#include "controls.h"
#include "errors.h"
#include "readings.h"
#include "text.h"

namespace zulcam {

namespace {

struct Assignment {
  const ControlOps* control;
  LONG value;
  std::string text;
  std::optional<bool> automatic;  // CONTROL=auto or CONTROL=manual: the mode, not a value
};

// Whether the text is an integer at all, whatever its size: then a failed parse means it does
// not fit in 32 bits.
bool isInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == text.npos;
  }
  return !text.empty() && text.find_first_not_of("0123456789") == text.npos;
}

// CONTROL=VALUE as an assignment; on failure *problem says what is wrong with it.
std::optional<Assignment> parseAssignment(const std::string& word, std::string* problem) {
  const size_t equals = word.find('=');
  if (equals == std::string::npos)
    return *problem = "'" + word + "' is not CONTROL=VALUE", std::nullopt;
  const std::string name = word.substr(0, equals), text = word.substr(equals + 1);
  const ControlOps* control = findControl(name);
  if (!control)
    return *problem = "unknown control '" + name + "' (" + controlNameList(", ") + ")",
           std::nullopt;
  if (control->kind == ControlKind::Plain && (text == "auto" || text == "manual")) {
    if (!control->hasAutoMode) return *problem = name + " has no automatic mode", std::nullopt;
    return Assignment{control, 0, text, text == "auto"};
  }
  const auto value = parseControlValue(*control, text);
  if (value) return Assignment{control, *value, text, std::nullopt};
  if (isInteger(text))
    return *problem = name + "=" + text + ": the value is out of range (32 bits)", std::nullopt;
  const char* expected = control->kind == ControlKind::Flash     ? "off, on or auto"
                         : control->kind == ControlKind::Privacy ? "on, off or a number"
                         : control->hasAutoMode                  ? "a number, auto or manual"
                                                                 : "a number";
  return *problem = name + "=" + text + ": the value must be " + expected, std::nullopt;
}

const char* modeText(LONG flags) { return (flags & 1) ? "auto" : "manual"; }

// Applies assignments in order; when one fails, those already applied are set back, so a request
// is applied whole or not at all.
class ControlWriter {
 public:
  ControlWriter(const CameraEntry& entry, ICameraDs* camera) : entry_(entry), camera_(camera) {}

  // Applies one; on failure tells it (with what was set back) and returns the exit status.
  int apply(const Assignment& assignment) {
    const ControlOps& control = *assignment.control;
    LONG before = 0, flags = 0;
    const bool hadBefore = SUCCEEDED((camera_->*control.get)(&before, &flags));
    std::string modeWhat;
    LONG modeBefore = 0;
    const HRESULT hr = assignment.automatic ? setControlMode(entry_, control, *assignment.automatic,
                                                             &modeBefore, &modeWhat)
                                            : (camera_->*control.set)(assignment.value);
    if (FAILED(hr) && !hadBefore && isUnsupportedControl(hr))
      return reportError(std::string(control.name) + ": " + kNotSupported);
    if (FAILED(hr)) {
      const std::string what =
          assignment.automatic
              ? modeWhat + " (" + control.name + "=" + assignment.text + ")"
              : std::string(control.setLabel) + "(" + std::to_string(assignment.value) + ")";
      return reportFailure(what, hr, failureHint(control, hr));
    }
    LONG after = 0;
    const HRESULT readBack = (camera_->*control.get)(&after, &flags);
    std::string line = std::string(control.name) + ": ";
    if (assignment.automatic) {
      line += std::string(modeText(modeBefore)) + " -> " +
              (SUCCEEDED(readBack) ? modeText(flags) : modeText(*assignment.automatic ? 1 : 2));
      applied_.push_back({&control, hadBefore, before, std::move(line), modeBefore});
      return kExitOk;
    }
    line += hadBefore ? formatControlValue(control, before) : std::string("?");
    line += " -> ";
    line += formatControlValue(control, SUCCEEDED(readBack) ? after : assignment.value);
    applied_.push_back({&control, hadBefore, before, std::move(line), std::nullopt});
    return kExitOk;
  }

  // "brightness: 0 -> 10", one line per change made.
  void printChanges(FILE* out) const {
    for (const auto& change : applied_) std::fprintf(out, "%s\n", change.line.c_str());
  }

 private:
  struct Applied {
    const ControlOps* control;
    bool hadBefore;
    LONG before;
    std::string line;
    std::optional<LONG> modeBefore;  // the flags before a mode switch
  };

  // The range a refused value is outside, and the changes set back.
  std::string failureHint(const ControlOps& control, HRESULT hr) {
    std::string hint;
    if (control.range && hr == E_INVALIDARG) {
      LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
      if (SUCCEEDED((camera_->*control.range)(&min, &max, &step, &def, &caps)))
        hint = "range " + std::to_string(min) + ".." + std::to_string(max);
    }
    const std::string undone = undo();
    if (!undone.empty()) hint += (hint.empty() ? "" : "; ") + undone;
    return hint;
  }

  // Sets back what was applied, last first; says what was set back.
  std::string undo() {
    std::string undone;
    for (auto it = applied_.rbegin(); it != applied_.rend(); ++it) {
      LONG ignored = 0;
      std::string ignoredWhat;
      const bool restored =
          it->modeBefore
              ? SUCCEEDED(setControlMode(entry_, *it->control, (*it->modeBefore & 1) != 0, &ignored,
                                         &ignoredWhat))
              : it->hadBefore && SUCCEEDED((camera_->*it->control->set)(it->before));
      undone += (undone.empty() ? "" : ", ") + std::string(it->control->name) +
                (restored ? " set back to " + (it->modeBefore
                                                   ? std::string(modeText(*it->modeBefore))
                                                   : formatControlValue(*it->control, it->before))
                          : " left changed (it could not be set back)");
    }
    applied_.clear();
    return undone;
  }

  const CameraEntry& entry_;
  ICameraDs* camera_;
  std::vector<Applied> applied_;
};

int runSet(const Context& context, const CameraChoice& cameraChoice,
           const std::vector<std::string>& words) {
  // The whole command line is checked before the camera is touched.
  std::vector<Assignment> assignments;
  for (const auto& word : words) {
    std::string problem;
    const auto assignment = parseAssignment(word, &problem);
    if (!assignment) return reportError("set: " + problem, kExitUsage);
    assignments.push_back(*assignment);
  }

  CameraEntry entry;
  {
    MediaFrameworkScope mf;
    if (int status = resolveCamera(cameraChoice, &entry); status != kExitOk) return status;
  }
  ComPtr<ICameraDs> camera;
  if (int status = bindCameraDs(entry, &camera); status != kExitOk) return status;
  ControlWriter writer(entry, camera.get());
  int status = kExitOk;
  for (const auto& assignment : assignments)
    if ((status = writer.apply(assignment)) != kExitOk) break;
  if (status == kExitOk && !context.options.quiet) writer.printChanges(context.out);
  camera->Uninitialize();
  return status;
}

class SetCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    camera_.add(command, "CONTROL=VALUE", controlAssignmentForms());
    command.footer(
        "Examples:\n  zulcam --machine virtual set \"Integrated Camera\" brightness=20 "
        "contrast=40\n"
        "  zulcam --machine virtual set \"Integrated Camera\" privacy=on flash=auto\n"
        "  zulcam --machine virtual set -c 1 exposure=auto");
  }
  std::string checkUsage() override {
    std::string problem = camera_.check();
    return problem.empty() ? camera_.requireWords("CONTROL=VALUE") : problem;
  }
  int run(const Context& context) override {
    return runSet(context, camera_.choice(), camera_.words());
  }

 private:
  CameraArguments camera_;
};

}  // namespace

std::unique_ptr<Command> makeSetCommand() { return std::make_unique<SetCommand>(); }

}  // namespace zulcam
