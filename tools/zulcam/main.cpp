// zulcam: the command-line tool that drives libzulcamera through its public interfaces, as a host
// would: cameras, controls, formats, frames and trace events.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include "commands.h"
#include "controls.h"
#include "errors.h"
#include "text.h"

#ifndef ZULCAM_VERSION
#define ZULCAM_VERSION "unknown"
#endif

namespace {

using namespace zulcam;

// "WxH" with both sides 1 to 65535.
std::optional<std::pair<UINT32, UINT32>> parseSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  auto w = parseLong(text.substr(0, x));
  auto h = parseLong(text.substr(x + 1));
  if (!w || !h || *w < 1 || *h < 1 || *w > 65535 || *h > 65535) return std::nullopt;
  return std::pair<UINT32, UINT32>(static_cast<UINT32>(*w), static_cast<UINT32>(*h));
}

// "N" or "N/D" frames per second, both parts 1 to 1000000.
std::optional<FrameRate> parseRate(const std::string& text) {
  const size_t slash = text.find('/');
  auto n = parseLong(text.substr(0, slash));
  auto d = slash == std::string::npos ? std::optional<LONG>(1) : parseLong(text.substr(slash + 1));
  if (!n || !d || *n < 1 || *d < 1 || *n > 1000000 || *d > 1000000) return std::nullopt;
  return FrameRate(static_cast<UINT32>(*n), static_cast<UINT32>(*d));
}

// NAME, -c N or -d PATH on a command that works on one camera.
void addCameraChoice(CLI::App* command, CameraChoice* choice) {
  command->add_option("NAME", choice->name,
                      "The camera's friendly name (letter case does not matter)");
  command
      ->add_option("-c,--camera", choice->number,
                   "The camera by its number in `zulcam list` (from 1)")
      ->check(CLI::Range(1u, 1000000u))
      ->type_name("N");
  command
      ->add_option("-d,--device", choice->path,
                   "The camera by its device path or symbolic link (a V4L2 node such as "
                   "/dev/video0 also matches)")
      ->type_name("PATH");
}

// Exactly one of NAME, -c and -d; else the usage error's text.
std::string checkCameraChoice(const CameraChoice& choice) {
  const int given = !choice.name.empty() + (choice.number != 0) + !choice.path.empty();
  if (given == 1) return {};
  return given == 0 ? "name a camera: NAME, -c N or -d PATH"
                    : "name one camera: NAME, -c N or -d PATH, not several";
}

std::optional<ImageFormat> parseFormat(const std::string& text) {
  if (text == "png") return ImageFormat::Png;
  if (text == "ppm") return ImageFormat::Ppm;
  if (text == "y4m") return ImageFormat::Y4m;
  if (text == "raw") return ImageFormat::Raw;
  return std::nullopt;
}

constexpr const char* kCommands[] = {"list",    "info",       "get",  "set",
                                     "capture", "properties", "dump", "vendor"};
constexpr const char* kTraceLevels[] = {"critical", "error", "warning", "information", "verbose"};

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Before the parse: "--trace LEVEL" reads as "--trace=LEVEL" (the flag's value otherwise needs
// '='), and a first word that is no command gets the nearest command suggested. Returns the
// arguments to parse and sets *commandWord to the command they name (empty when none), or sets
// *usage to the message of a word that is no command.
std::vector<std::string> prepareArguments(int argc, char** argv, std::string* commandWord,
                                          std::string* usage) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--trace" && i + 1 < args.size() &&
        std::find(std::begin(kTraceLevels), std::end(kTraceLevels),
                  args[i + 1].substr(0, args[i + 1].find(':'))) != std::end(kTraceLevels)) {
      args[i] = "--trace=" + args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      continue;
    }
    if (arg == "--machine" || arg == "--trace-format" || arg == "--trace-file") {
      ++i;  // its value
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    if (std::find_if(std::begin(kCommands), std::end(kCommands),
                     [&](const char* c) { return arg == c; }) != std::end(kCommands)) {
      *commandWord = arg;
      break;
    }
    std::string commands;
    const char* nearest = nullptr;
    size_t best = 3;  // suggest only a near miss
    for (const char* command : kCommands) {
      commands += (commands.empty() ? "" : ", ") + std::string(command);
      if (const size_t d = editDistance(arg, command); d < best) best = d, nearest = command;
    }
    *usage = "'" + arg + "' is not a command";
    if (arg == "help")
      *usage += "; zulcam --help shows the help";
    else if (nearest)
      *usage += "; did you mean '" + std::string(nearest) + "'?";
    *usage += " (commands: " + commands + ")";
    break;
  }
  return args;
}

struct Parsed {
  std::string machine;
  std::string traceRequest;
  std::string traceFormat = "text";
  std::string traceFile;
  bool quiet = false;
  bool json = false;
  bool checkLiveObjects = false;
  CameraChoice camera;
  std::vector<std::string> words;  // controls of get, assignments of set
  std::string size, fileFormat, output, pixelFormat, fps;
  unsigned frames = 0;
  double seconds = 0, timeout = 0;
  bool overwrite = false, neverOverwrite = false;
  std::string vendorValue;
  std::string privacyState;
};

int run(int argc, char** argv) {
  std::string commandWord, notACommand;
  std::vector<std::string> args = prepareArguments(argc, argv, &commandWord, &notACommand);
  if (!notACommand.empty()) return reportError(notACommand, kExitUsage);
  // Every command is listed, but only the named one gets its options: building them all is most
  // of the tool's start.
  auto named = [&](const char* name) { return commandWord == name; };
  Parsed p;
  CLI::App app{
      "zulcam shows the cameras that libzulcamera sees: their identity, controls, formats and "
      "frames, and the library's trace events.",
      "zulcam"};
  app.set_version_flag("--version", "zulcam " ZULCAM_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(
      "Examples:\n"
      "  zulcam --machine virtual list\n"
      "  zulcam --machine virtual info \"Integrated Camera\"\n"
      "  zulcam --machine virtual capture \"Integrated Camera\" --frames 30 --output demo/ -y\n"
      "  zulcam --machine virtual --trace set \"Integrated Camera\" privacy=on\n"
      "\n"
      "Exit status: 0 success, 1 a failure of the library or the camera, 2 bad usage.");

  app.add_option("--machine", p.machine,
                 "Machine description (JSON file) to list cameras from, or 'virtual' for the "
                 "built-in one. Without it the platform's own choice applies.")
      ->type_name("FILE|virtual");
  auto* traceOption =
      app.add_flag("--trace", p.traceRequest,
                   "Print the library's trace events on standard error. LEVEL: a number or "
                   "critical|error|warning|information|verbose (default verbose); KEYWORDS: the "
                   "match-any keyword mask (default all). Give a value with '=': --trace=error")
          ->type_name("[=LEVEL[:KEYWORDS]]");
  app.add_option("--trace-format", p.traceFormat,
                 "How trace events are printed: one line of text, "
                 "or one JSON object per line")
      ->check(CLI::IsMember({"text", "json"}))
      ->type_name("text|json");
  app.add_option("--trace-file", p.traceFile,
                 "Write the trace events to FILE instead of standard error (implies --trace)")
      ->type_name("FILE");
  app.add_flag("--quiet", p.quiet, "Print only what was asked for and errors");
  app.add_flag("--json", p.json,
               "list, info and get: print one JSON document instead of tables (keys in "
               "README.md)");
  app.add_flag("--check-live-objects-for-testing", p.checkLiveObjects,
               "Fail when platform objects are still alive at exit")
      ->group("");

  auto* list = app.add_subcommand("list",
                                  "List every camera with its names, paths, manufacturer "
                                  "and the listings it appears in");
  list->footer("Example:\n  zulcam --machine virtual list");

  auto* info = app.add_subcommand(
      "info", "Show a camera's identity, its controls and its native formats as tables");
  if (named("info")) addCameraChoice(info, &p.camera);
  info->footer(
      "Examples:\n  zulcam --machine virtual info \"Integrated Camera\"\n"
      "  zulcam --machine virtual info -c 1");

  auto* get = app.add_subcommand("get", "Read controls of a camera (all when none is named)");
  if (named("get")) {
    addCameraChoice(get, &p.camera);
    std::vector<std::string> controlNames;
    size_t controlCount = 0;
    const ControlOps* controls = allControls(&controlCount);
    for (size_t i = 0; i < controlCount; ++i) controlNames.emplace_back(controls[i].name);
    get->add_option("CONTROL", p.words, controlNameList(" or "))
        ->check(CLI::IsMember(controlNames));
  }
  get->footer(
      "Examples:\n  zulcam --machine virtual get \"Integrated Camera\" brightness contrast\n"
      "  zulcam --machine virtual get \"Integrated Camera\"");

  auto* set = app.add_subcommand("set", "Set controls of a camera (each write is manual mode)");
  if (named("set")) {
    addCameraChoice(set, &p.camera);
    set->add_option("CONTROL=VALUE", p.words, controlAssignmentForms())->required();
  }
  set->footer(
      "Examples:\n  zulcam --machine virtual set \"Integrated Camera\" brightness=20 contrast=40\n"
      "  zulcam --machine virtual set \"Integrated Camera\" privacy=on flash=auto");

  auto* capture = app.add_subcommand(
      "capture", "Capture frames through the media framework and write them as image files");
  if (named("capture")) {
    addCameraChoice(capture, &p.camera);
    capture
        ->add_option("--size", p.size,
                     "Frame size to ask for (default: the first native size of the pixel format, "
                     "YUY2 when none is chosen, else the first native size)")
        ->type_name("WxH");
    capture
        ->add_option(
            "--pixel-format", p.pixelFormat,
            "The pixel format to deliver, as `info` names it (YUY2, NV12, MJPG, ...): that "
            "native type, or RGB32 converted from one. Default: the library's choice, "
            "YUY2 at the size, else RGB32 converted")
        ->type_name("NAME");
    capture->add_option("--fps", p.fps, "The frame rate to ask for: a native type of that rate")
        ->type_name("N[/D]");
    auto* framesOption = capture->add_option("--frames", p.frames, "Number of frames (default 30)")
                             ->check(CLI::Range(1u, 1000000u));
    capture->add_option("--seconds", p.seconds, "Capture for this long instead of a frame count")
        ->check(CLI::Range(0.001, 86400.0))
        ->excludes(framesOption);
    capture
        ->add_option("--timeout", p.timeout,
                     "Seconds to wait for a frame before the capture fails (default: four frame "
                     "intervals of the chosen type, at least 5)")
        ->check(CLI::Range(0.001, 86400.0));
    capture
        ->add_option("--output", p.output,
                     "Where to write: a directory (ending in '/' or existing) gets one file per "
                     "frame, frame-0000.png..., or capture.y4m; a file name gets the frames "
                     "(numbered when there are several images); '-' is standard output (a y4m or "
                     "raw stream; the report then goes to standard error). Without it nothing is "
                     "written.")
        ->type_name("PATH");
    capture
        ->add_option("--file-format", p.fileFormat,
                     "File format (default: from the output's extension, else png; y4m for "
                     "standard output)")
        ->check(CLI::IsMember({"png", "ppm", "y4m", "raw"}))
        ->type_name("png|ppm|y4m|raw");
    // The option's earlier spelling, kept working for scripts but left out of the help: ffmpeg's
    // users read --format as the pixel format.
    capture->add_option("--format", p.fileFormat)
        ->check(CLI::IsMember({"png", "ppm", "y4m", "raw"}))
        ->group("");
    auto* overwriteFlag = capture->add_flag("-y", p.overwrite, "Overwrite files that exist");
    capture
        ->add_flag("-n", p.neverOverwrite,
                   "Never overwrite a file: as without -y, for command lines written for ffmpeg")
        ->excludes(overwriteFlag);
  }
  capture->footer(
      "Examples:\n"
      "  zulcam --machine virtual capture \"Integrated Camera\" --frames 30 --output demo/ -y\n"
      "  zulcam --machine virtual capture -c 1 --size 1280x720 --fps 30 --seconds 1\n"
      "  zulcam --machine virtual capture \"Integrated Camera\" --pixel-format NV12 --frames 3\n"
      "  zulcam --machine virtual capture \"Integrated Camera\" --frames 2 --output - > clip.y4m");

  auto* dump = app.add_subcommand(
      "dump",
      "Run the library's camera information dump (the built-in camera, \"Integrated "
      "Camera\") and show its lines");
  dump->footer("Example:\n  zulcam --machine virtual dump");

  auto* properties = app.add_subcommand(
      "properties",
      "Show the camera driver's property pages in the terminal (arrow keys choose "
      "and change a control, q closes)");
  if (named("properties")) addCameraChoice(properties, &p.camera);
  properties->footer("Example:\n  zulcam --machine virtual properties \"Integrated Camera\"");

  auto* vendor = app.add_subcommand(
      "vendor", "Drive the camera vendor's library (CamDll.dll) through the webcam wrapper");
  CLI::App* vendorInit = nullptr;
  CLI::App* vendorPrivacy = nullptr;
  if (named("vendor")) {
    vendor->require_subcommand(0, 1);
    vendorInit = vendor->add_subcommand("init", "Initialise the vendor library with VALUE");
    vendorInit->add_option("VALUE", p.vendorValue, "The word handed to the vendor's Initialize")
        ->required();
    vendorPrivacy =
        vendor->add_subcommand("privacy", "Show the privacy status, or set it on or off");
    vendorPrivacy->add_option("STATE", p.privacyState, "on or off")
        ->check(CLI::IsMember({"on", "off"}));
    vendorInit->footer("Example:\n  zulcam --machine virtual vendor init 0");
    vendorPrivacy->footer(
        "Examples:\n  zulcam --machine virtual vendor privacy\n"
        "  zulcam --machine virtual vendor privacy on");
    vendor->add_subcommand("status", "Show the vendor library's state (the default)")
        ->footer("Example:\n  zulcam --machine virtual vendor status");
  }
  vendor->footer(
      "Examples:\n  zulcam --machine virtual vendor status\n"
      "  zulcam --machine virtual vendor privacy on\n  zulcam --machine virtual vendor init 0");

  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::fprintf(stderr, "zulcam: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  }

  Context context;
  context.options.quiet = p.quiet;
  context.options.json = p.json;
  if (p.json && !list->parsed() && !info->parsed() && !get->parsed())
    return reportError("--json applies to list, info and get", kExitUsage);
  context.options.traceFormat = p.traceFormat == "json" ? TraceFormat::Json : TraceFormat::Text;
  if (traceOption->count() > 0 || !p.traceFile.empty()) {
    // A bare --trace reads as "true": the default level and keywords.
    context.options.trace = parseTraceRequest(p.traceRequest == "true" ? "" : p.traceRequest);
    if (!context.options.trace)
      return reportError("--trace: '" + p.traceRequest + "' is not LEVEL[:KEYWORDS]", kExitUsage);
  }

  for (CLI::App* command : {info, get, set, capture, properties}) {
    if (!command->parsed()) continue;
    // With -c or -d the first word after the command is a control, not a name.
    if ((command == get || command == set) && !p.camera.name.empty() &&
        (p.camera.number || !p.camera.path.empty())) {
      p.words.insert(p.words.begin(), p.camera.name);
      p.camera.name.clear();
    }
    if (const std::string problem = checkCameraChoice(p.camera); !problem.empty())
      return reportError(command->get_name() + ": " + problem, kExitUsage);
  }

  CaptureOptions captureOptions;
  VendorOptions vendorOptions;
  if (capture->parsed()) {
    captureOptions.camera = p.camera;
    captureOptions.pixelFormat = p.pixelFormat;
    if (!p.fps.empty()) {
      captureOptions.fps = parseRate(p.fps);
      if (!captureOptions.fps)
        return reportError("--fps: '" + p.fps + "' is not N or N/D (for example 30 or 30000/1001)",
                           kExitUsage);
    }
    if (p.timeout > 0) captureOptions.timeout = p.timeout;
    captureOptions.overwrite = p.overwrite;
    captureOptions.neverOverwrite = p.neverOverwrite;
    if (!p.size.empty()) {
      captureOptions.size = parseSize(p.size);
      if (!captureOptions.size)
        return reportError("--size: '" + p.size + "' is not WxH (for example 640x480)", kExitUsage);
    }
    if (p.frames > 0) captureOptions.frames = p.frames;
    if (p.seconds > 0) captureOptions.seconds = p.seconds;
    if (!p.output.empty()) captureOptions.output = p.output;
    if (!p.fileFormat.empty()) captureOptions.fileFormat = parseFormat(p.fileFormat);
  }
  if (vendor->parsed()) {
    if (vendorInit->parsed()) {
      auto value = parseLong(p.vendorValue);
      if (!value)
        return reportError("vendor init: '" + p.vendorValue + "' is not a number", kExitUsage);
      vendorOptions.action = VendorOptions::Action::Init;
      vendorOptions.initValue = *value;
    } else if (vendorPrivacy->parsed()) {
      vendorOptions.action = p.privacyState.empty() ? VendorOptions::Action::ShowPrivacy
                                                    : VendorOptions::Action::SetPrivacy;
      vendorOptions.privacyOn = p.privacyState == "on";
    }
  }

  const ULONG liveAtStart = PlatformLiveObjects();

  // A broken ZULCAM_MACHINE is told as a broken --machine is, not left to list no camera.
  const char* fromEnvironment = std::getenv("ZULCAM_MACHINE");
  const bool environmentMachine = p.machine.empty() && fromEnvironment && *fromEnvironment;
  if (!p.machine.empty() || environmentMachine) {
    const std::string machine = environmentMachine ? fromEnvironment : p.machine;
    char error[512] = {};
    const HRESULT hr = PlatformLoadMachineFile(machine.c_str(), error, sizeof error);
    if (FAILED(hr)) {
      const std::string why = error[0] ? std::string(error) : describeHresult(hr);
      return reportError(std::string(environmentMachine ? "ZULCAM_MACHINE: " : "") +
                             "cannot load the machine description: " + why,
                         kExitUsage);
    }
  }

  // The tool's thread uses COM for every command, as a host's thread must.
  const HRESULT coInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(coInit)) return reportFailure("CoInitializeEx", coInit);

  int status = kExitOk;
  {
    // The file outlives the session, which writes to it until it stops.
    std::unique_ptr<FILE, int (*)(FILE*)> traceFile(
        p.traceFile.empty() ? nullptr : std::fopen(p.traceFile.c_str(), "w"), &std::fclose);
    TraceSession trace;
    FILE* traceOut = traceFile ? traceFile.get() : stderr;
    if (!p.traceFile.empty() && !traceFile) {
      status = reportError(
          "--trace-file: cannot create " + p.traceFile + ": " + std::strerror(errno), kExitUsage);
    } else if (context.options.trace) {
      const ULONG traceStatus =
          trace.start(*context.options.trace, context.options.traceFormat, traceOut, nullptr);
      if (traceStatus != ERROR_SUCCESS)
        status = reportFailure("StartTraceSession", HRESULT_FROM_WIN32(traceStatus));
    }
    if (status == kExitOk) {
      if (list->parsed())
        status = runList(context);
      else if (info->parsed())
        status = runInfo(context, p.camera);
      else if (get->parsed())
        status = runGet(context, p.camera, p.words);
      else if (set->parsed())
        status = runSet(context, p.camera, p.words);
      else if (capture->parsed())
        status = runCapture(context, captureOptions);
      else if (dump->parsed())
        status = runDump(context);
      else if (properties->parsed())
        status = runProperties(context, p.camera);
      else if (vendor->parsed())
        status = runVendor(context, vendorOptions);
    }
    std::fflush(stdout);
  }
  CoUninitialize();

  if (p.checkLiveObjects) {
    // The media framework's delivery threads let go of a sample just after the callback they
    // delivered it to has returned, which may be after StopCapture; give them a moment.
    ULONG liveAtEnd = PlatformLiveObjects();
    for (int i = 0; i < 200 && liveAtEnd != liveAtStart; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      liveAtEnd = PlatformLiveObjects();
    }
    if (liveAtEnd != liveAtStart) {
      std::fprintf(stderr, "zulcam: %u platform objects alive at exit, %u at start\n",
                   static_cast<unsigned>(liveAtEnd), static_cast<unsigned>(liveAtStart));
      if (status == kExitOk) status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zulcam: %s\n", e.what());
    return kExitFailure;
  }
}
