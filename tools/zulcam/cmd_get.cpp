// zulcam get: a camera's controls through ICameraDs.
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

// "flags" for the plain controls and privacy, "capabilities" for the flash (its second word).
const char* flagsWord(const ControlOps& control) {
  return control.kind == ControlKind::Flash ? "capabilities" : "flags";
}

int runGet(const Context& context, const CameraChoice& cameraChoice,
           const std::vector<std::string>& names) {
  std::vector<const ControlOps*> wanted;
  const bool all = names.empty();
  if (all) {
    size_t count = 0;
    const ControlOps* controls = allControls(&count);
    for (size_t i = 0; i < count; ++i) wanted.push_back(&controls[i]);
  } else {
    for (const auto& name : names) {
      const ControlOps* control = findControl(name);
      if (!control) return reportError("get: unknown control '" + name + "'", kExitUsage);
      wanted.push_back(control);
    }
  }

  CameraEntry entry;
  {
    MediaFrameworkScope mf;
    if (int status = resolveCamera(cameraChoice, &entry); status != kExitOk) return status;
  }
  ComPtr<ICameraDs> camera;
  if (int status = bindCameraDs(entry, &camera); status != kExitOk) return status;

  int status = kExitOk;
  Json json = Json::array();
  for (const ControlOps* control : wanted) {
    const ControlReading reading = readControl(camera.get(), *control);
    // Reading every control, one that the camera lacks is a fact to show, not a failure.
    const bool fact = SUCCEEDED(reading.hr) || (all && reading.unsupported());
    if (context.options.json) {
      json.push_back(controlJson(reading));
      if (!fact) status = kExitFailure;
      continue;
    }
    if (FAILED(reading.hr)) {
      if (fact) {
        std::fprintf(context.out, "%s: %s\n", control->name, kNotSupported);
        continue;
      }
      // The library answers a missing interface with E_POINTER: a fact about the camera, not
      // a programming error, so it is told as one.
      status = reading.unsupported()
                   ? reportError(std::string(control->name) + ": " + kNotSupported)
                   : reportFailure(control->getLabel, reading.hr);
      continue;
    }
    std::fprintf(context.out, "%s: %s, %s %s\n", control->name,
                 formatControlValue(*control, reading.value).c_str(), flagsWord(*control),
                 formatControlFlags(reading.flags).c_str());
  }
  if (context.options.json) {
    const Json document = {{"camera", {{"number", entry.number}, {"name", toUtf8(entry.name)}}},
                           {"controls", json}};
    std::fprintf(context.out, "%s\n", dumpJson(document).c_str());
  }
  camera->Uninitialize();
  return status;
}

class GetCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    std::vector<std::string> names;
    size_t count = 0;
    const ControlOps* controls = allControls(&count);
    for (size_t i = 0; i < count; ++i) names.emplace_back(controls[i].name);
    camera_.add(command, "CONTROL", controlNameList(" or "))->check(CLI::IsMember(names));
    command.footer(
        "Examples:\n  zulcam --machine virtual get \"Integrated Camera\" brightness contrast\n"
        "  zulcam --machine virtual get \"Integrated Camera\"\n"
        "  zulcam --machine virtual get -c 1 exposure");
  }
  std::string checkUsage() override { return camera_.check(); }
  int run(const Context& context) override {
    return runGet(context, camera_.choice(), camera_.words());
  }

 private:
  CameraArguments camera_;
};

}  // namespace

std::unique_ptr<Command> makeGetCommand() { return std::make_unique<GetCommand>(); }

}  // namespace zulcam
