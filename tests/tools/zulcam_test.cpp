// zulcam run as a user runs it, against machine descriptions: each command's output and exit
// status, bad usage, unknown names, a failing camera, trace output, the images it writes (read
// back with libpng) and the terminal property frame through a pseudo-terminal.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/live_object_check.h"
#include "virtual_display.h"

// Drives the zulcam executable as a child process and judges it by what it leaves behind: exit
// status, both output streams, files on disk and the bytes sent to a terminal. A fixture writes
// JSON machine descriptions into a directory named after the process id, and each run is pointed
// at one of them by option or environment variable. Most runs go through one spawn helper that
// collects the outputs over pipes. The table rows then look for fragments in that text, while the
// image and stream tests decode the written files and compare samples with the colour the
// description gave the camera. The property pages need a terminal, so those runs are forked onto a
// pseudo-terminal, where keys are sent only after the expected text has appeared.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A camera with colour bars and the usual controls, a solid red camera that offers YUY2 at 64x48
// and only MJPG at 32x24 (so 32x24 arrives converted to RGB32), a camera whose name carries
// terminal control sequences, and a software source that the device enumerator lists without a
// device path.
constexpr char kMachine[] = R"json({
  "cameras": [
    { "name": "Integrated Camera", "manufacturer": "Zul Imaging",
      "devicePath": "\\\\?\\usb#vid_5a55&pid_0c01#integrated",
      "controls": {
        "privacy":    { "min": 0, "max": 1, "step": 1, "default": 0, "value": 0, "flags": 2, "caps": 2 },
        "exposure":   { "min": -11, "max": -2, "step": 1, "default": -6, "value": -6, "flags": 1, "caps": 3 },
        "brightness": { "min": -64, "max": 64, "step": 1, "default": 0, "value": 0, "flags": 2, "caps": 2 },
        "contrast":   { "min": 0, "max": 95, "step": 1, "default": 32, "value": 32, "flags": 2, "caps": 2 },
        "saturation": { "min": 0, "max": 100, "step": 1, "default": 64, "value": 64, "flags": 2, "caps": 2 },
        "flash":      { "mode": 0, "caps": 2 }
      },
      "formats": [
        { "subtype": "MJPG", "width": 1280, "height": 720, "fps": [30, 1], "par": [1, 1] },
        { "subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1], "par": [1, 1], "stride": 1280 },
        { "subtype": "NV12", "width": 640, "height": 480, "fps": [30, 1], "par": [1, 1] }
      ],
      "pattern": "bars", "paced": false },
    { "name": "Red Camera", "manufacturer": "Rouge SA",
      "controls": {
        "brightness": { "min": 0, "max": 255, "step": 1, "default": 128, "value": 128, "flags": 2, "caps": 2 }
      },
      "formats": [
        { "subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1], "par": [1, 1] },
        { "subtype": "MJPG", "width": 32, "height": 24, "fps": [15, 1], "par": [1, 1] }
      ],
      "pattern": "#FF0000", "paced": false },
    { "name": "Evil\u001b]0;owned\u0007 Cam\u009b2J", "listedIn": ["mediafoundation"],
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48 } ], "paced": false },
    { "name": "Screen Capture", "devicePath": null, "listedIn": ["directshow"],
      "formats": [ { "subtype": "RGB32", "width": 320, "height": 240, "fps": [5, 1] } ] }
  ]
})json";

// A camera whose video amplifier refuses every write, whose reader reads no frame, and whose
// property frame cannot be shown.
constexpr char kFaultyMachine[] = R"json({
  "cameras": [
    { "name": "Integrated Camera",
      "controls": {
        "brightness": { "min": -64, "max": 64, "step": 1, "default": 0, "value": 0, "flags": 2, "caps": 2 }
      },
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1] } ],
      "paced": false }
  ],
  "faults": [
    { "call": "IAMVideoProcAmp::Set", "hr": "0x80070005" },
    { "call": "IMFSourceReader::ReadSample", "hr": "0x80070005" },
    { "call": "OleCreatePropertyFrame", "hr": "0x80070005" }
  ]
})json";

// A red camera whose rows are padded: each row's stride is longer than its pixels.
constexpr char kPaddedMachine[] = R"json({
  "cameras": [ { "name": "Padded", "pattern": "#FF0000", "paced": false,
    "formats": [ { "subtype": "YUY2", "width": 30, "height": 6, "stride": 96 },
                 { "subtype": "NV12", "width": 30, "height": 6, "stride": 48 } ] } ]
})json";

// A camera that another program streams from (the media framework refuses its activation), and one
// that another program takes between the tool's reading of its formats and its start.
constexpr char kBusyMachine[] = R"json({
  "cameras": [
    { "name": "Busy", "paced": false,
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1] },
                   { "subtype": "RGB32", "width": 32, "height": 24, "fps": [30000, 1001] } ] },
    { "name": "Racy", "paced": false,
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1] },
                   { "subtype": "YUY2", "width": 32, "height": 24, "fps": [30, 1] } ] }
  ],
  "faults": [
    { "call": "IMFActivate::ActivateObject", "camera": "Busy", "hr": "0x800700AA" },
    { "call": "IMFActivate::ActivateObject", "camera": "Racy", "after": 1, "hr": "0x800700AA" }
  ]
})json";

// An empty camera array is a valid description, not a load error. The table expects list to
// succeed on it with "No camera.", while commands that need a camera, such as capture, info, dump
// and vendor, exit with status 1.
constexpr char kNoCameraMachine[] = R"json({ "cameras": [] })json";

// A camera whose vendor library cannot be loaded.
constexpr char kNoVendorMachine[] = R"json({
  "cameras": [ { "name": "A", "formats": [ { "subtype": "YUY2", "width": 64, "height": 48 } ] } ],
  "faults": [ { "call": "LoadLibraryW", "hr": "0x8007007E" } ]
})json";

// Two cameras of one name (red and blue, told apart by their device paths), a camera whose YUY2
// is slower than its MJPG at one size, one whose stream fails after five frames, and a slow one.
constexpr char kTwinsMachine[] = R"json({
  "cameras": [
    { "name": "Twin", "devicePath": "\\\\?\\usb#twin-1", "pattern": "#FF0000", "paced": false,
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1] } ] },
    { "name": "Twin", "devicePath": "\\\\?\\usb#twin-2", "pattern": "#0000FF", "paced": false,
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1] },
                   { "subtype": "NV12", "width": 64, "height": 48, "fps": [30, 1] },
                   { "subtype": "I420", "width": 64, "height": 48, "fps": [30, 1] },
                   { "subtype": "MJPG", "width": 64, "height": 48, "fps": [30, 1] } ] },
    { "name": "Rates", "paced": false,
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48, "fps": [10, 1] },
                   { "subtype": "MJPG", "width": 64, "height": 48, "fps": [30, 1] } ] },
    { "name": "Flaky", "paced": false,
      "formats": [ { "subtype": "YUY2", "width": 32, "height": 24, "fps": [30, 1] } ] },
    { "name": "Slow", "paced": true,
      "formats": [ { "subtype": "YUY2", "width": 16, "height": 16, "fps": [1, 6] } ] }
  ],
  "faults": [
    { "call": "FrameStream::nextFrame", "camera": "Flaky", "after": 5, "hr": "0x80070015" }
  ]
})json";

// The outcome of one run. The status stays -1 if the process could not be started, so it matches
// no expected exit status. Otherwise it is the exit code, or 128 plus the signal number if a
// signal ended the process, as shells report it: SIGSEGV (11) gives 139.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs zulcam with `args` (no shell), standard input from /dev/null, and collects both outputs.
// With `interruptAfter`, sends it `interruptSignal` (Ctrl-C's SIGINT) that long after it started.
RunResult runZulcam(const std::vector<std::string>& args, const char* machineVariable = nullptr,
                    std::optional<std::chrono::milliseconds> interruptAfter = std::nullopt,
                    int interruptSignal = SIGINT) {
  std::vector<std::string> full = {ZULCAM_PATH, "--check-live-objects-for-testing"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZULCAM_MACHINE=", 15) != 0) environment.emplace_back(*e);
  if (machineVariable) environment.push_back(std::string("ZULCAM_MACHINE=") + machineVariable);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                  machineVariable ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  const auto interruptAt =
      std::chrono::steady_clock::now() + interruptAfter.value_or(std::chrono::milliseconds(0));
  while (open > 0) {
    int waitMs = 30000;
    if (interruptAfter) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          interruptAt - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, interruptSignal);
        interruptAfter.reset();
        continue;
      }
      waitMs = static_cast<int>(left.count());
    }
    const int ready = poll(fds, 2, waitMs);
    if (ready == 0 && interruptAfter) continue;
    if (ready <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  return run;
}

// Formats a whole run for a failed check. The status and both streams are shown together, since an
// unexpected status is mostly explained by what the other stream holds.
std::string describe(const RunResult& run) {
  return "exit status " + std::to_string(run.status) + "\n--- stdout:\n" + run.out +
         "--- stderr:\n" + run.err;
}

// Machine files and an output directory, shared by the suite.
class ZulcamTest : public zul::test::LiveObjectTest {
 protected:
  static void SetUpTestSuite() {
    // Under the sanitizers the runs of zulcam skip what third-party libraries keep or race on
    // (lsan.supp, tsan.supp).
    setenv("LSAN_OPTIONS", "suppressions=" ZULCAM_LSAN_SUPPRESSIONS, 0);
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const std::string tsanOptions =
        std::string(tsan != nullptr ? tsan : "") + ":suppressions=" ZULCAM_TSAN_SUPPRESSIONS;
    setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
    dir_ = fs::temp_directory_path() / ("zulcam_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    write("machine.json", kMachine);
    write("faulty.json", kFaultyMachine);
    write("none.json", kNoCameraMachine);
    write("busy.json", kBusyMachine);
    write("padded.json", kPaddedMachine);
    write("twins.json", kTwinsMachine);
    write("novendor.json", kNoVendorMachine);
    write("exists.png", "not an image");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void write(const std::string& name, const char* text) {
    std::ofstream(dir_ / name) << text;
  }
  static std::string path(const std::string& name) { return (dir_ / name).string(); }

  static fs::path dir_;
};
fs::path ZulcamTest::dir_;

// ---- The command table
// ---------------------------------------------------------------------------

struct CommandCase {
  const char* label;
  std::vector<std::string> args;  // "@machine" etc. stand for the fixture's files
  int status;
  std::vector<std::string> out;             // fragments standard output must hold
  std::vector<std::string> err;             // fragments standard error must hold
  std::vector<std::string> errAbsent = {};  // fragments standard error must not hold
  std::vector<std::string> outAbsent = {};  // fragments standard output must not hold
  // A null pointer leaves the environment as inherited, while an "@name" value is turned into the
  // path of a description file in the fixture's directory.
  const char* machineVariable = nullptr;    // ZULCAM_MACHINE for the run ("@name": a file)
};

const CommandCase kCommandCases[] = {
    // Usage.
    {"Help", {"--help"}, 0, {"Examples:", "capture", "--machine", "Exit status"}, {}},
    {"CommandHelp",
     {"capture", "--help"},
     0,
     {"--frames", "--seconds", "--output", "Examples:"},
     {}},
    {"Version", {"--version"}, 0, {"zulcam 0."}, {}},
    {"NoCommand", {}, 2, {}, {"subcommand"}},
    {"UnknownOption", {"--bogus", "list"}, 2, {}, {"--bogus"}},
    {"BadControl", {"--machine", "@machine", "get", "Integrated Camera", "hue"}, 2, {}, {"hue"}},
    {"BadAssignment",
     {"--machine", "@machine", "set", "Integrated Camera", "brightness"},
     2,
     {},
     {"is not CONTROL=VALUE"}},
    {"BadValue",
     {"--machine", "@machine", "set", "Integrated Camera", "flash=sometimes"},
     2,
     {},
     {"off, on or auto"}},
    {"BadSize",
     {"--machine", "@machine", "capture", "Integrated Camera", "--size", "0x0"},
     2,
     {},
     {"--size"}},
    {"FramesAndSeconds",
     {"--machine", "@machine", "capture", "Integrated Camera", "--frames", "2", "--seconds", "1"},
     2,
     {},
     {"excludes"}},
    {"BadTraceLevel", {"--trace=loud", "--machine", "@machine", "list"}, 2, {}, {"--trace"}},
    {"MissingMachine", {"--machine", "@missing", "list"}, 2, {}, {"cannot load the machine"}},

    // Unknown names list the cameras that exist.
    {"UnknownInfo",
     {"--machine", "@machine", "info", "Nope"},
     1,
     {},
     {"no camera named \"Nope\"", "\"Integrated Camera\"", "\"Red Camera\""}},
    {"UnknownSet",
     {"--machine", "@machine", "set", "integrated", "brightness=1"},
     1,
     {},
     {"no camera named \"integrated\""}},
    {"UnknownCapture",
     {"--machine", "@none", "capture", "Integrated Camera"},
     1,
     {},
     {"no camera named \"Integrated Camera\"", "no camera"}},
    {"UnknownProperties",
     {"--machine", "@machine", "properties", "Nope"},
     1,
     {},
     {"no camera named \"Nope\""}},
    // A camera that is missing from the listing a command needs.
    {"CaptureDirectShowOnly",
     {"--machine", "@machine", "capture", "Screen Capture"},
     1,
     {},
     {"\"Screen Capture\" is listed by DirectShow only"}},
    {"GetMediaFoundationOnly",
     {"--machine", "@machine", "get",
      "Evil\x1b]0;owned\x07 Cam\xc2\x9b"
      "2J"},
     1,
     {},
     {"listed by the media framework only"},
     {"\x1b"}},

    // Output that cannot be written.
    {"CaptureWriteFails",
     {"--machine", "@machine", "capture", "Red Camera", "--frames", "3", "--output",
      "/dev/null/x.png"},
     1,
     {},
     {"cannot write /dev/null/x-000"}},

    // Commands.
    {"ListNone", {"--machine", "@none", "list"}, 0, {"No camera. (--machine virtual lists"}, {}},
    {"List",
     {"--machine", "@machine", "list"},
     0,
     {"Integrated Camera", "Zul Imaging", "vid_5a55", "Red Camera", "Rouge SA", "Screen Capture",
      "Evil\\u001b]0;owned\\u0007 Cam\\u009b2J"},
     {},
     {},
     {"\x1b", "\x07", "\xc2\x9b"}},
    {"Info",
     {"--machine", "@machine", "info", "INTEGRATED CAMERA"},
     0,
     {"Zul Imaging", "brightness", "-64", "64", "exposure", "-11", "flash", "YUY2", "640x480",
      "1280", "30/1", "MJPG", "1280x720"},
     {}},
    {"Get",
     {"--machine", "@machine", "get", "Integrated Camera", "brightness", "flash"},
     0,
     {"brightness: 0, flags 0x00000002 manual", "flash: off, capabilities 0x00000002 manual"},
     {}},
    {"GetAll",
     {"--machine", "@machine", "get", "Red Camera"},
     0,
     {"brightness: 128", "privacy: not supported by this camera",
      "flash: not supported by this camera"},
     {}},
    // A control the camera lacks is a fact about the camera, whatever the library's code for it.
    {"GetUnsupported",
     {"--machine", "@machine", "get", "Red Camera", "exposure"},
     1,
     {},
     {"zulcam: exposure: not supported by this camera\n"},
     {"E_POINTER"}},
    {"SetUnsupported",
     {"--machine", "@machine", "set", "Red Camera", "contrast=5"},
     1,
     {},
     {"zulcam: contrast: not supported by this camera\n"}},
    // With -c or -d a single assignment is the assignment, not the camera's name.
    {"SetOneControlByNumber",
     {"--machine", "@machine", "set", "-c", "1", "brightness=5"},
     0,
     {"brightness: 0 -> 5"},
     {}},
    {"SetNeedsAnAssignment",
     {"--machine", "@machine", "set", "-c", "1"},
     2,
     {},
     {"set: CONTROL=VALUE is required"}},
    {"Set",
     {"--machine", "@machine", "set", "Integrated Camera", "brightness=10", "flash=auto"},
     0,
     {"brightness: 0 -> 10", "flash: off -> auto"},
     {}},
    {"SetOutOfRange",
     {"--machine", "@machine", "set", "Integrated Camera", "brightness=999"},
     1,
     {},
     {"ICameraDs::SetBrightness(999)", "0x80070057 E_INVALIDARG", "range -64..64"}},
    // A request is applied whole or not at all: the failing write sets the earlier ones back.
    {"SetIsAllOrNothing",
     {"--machine", "@machine", "set", "Integrated Camera", "brightness=10", "contrast=999"},
     1,
     {},
     {"ICameraDs::SetContrast(999) failed", "range 0..95; brightness set back to 0"},
     {},
     {"brightness: 0 -> 10"}},
    {"ExposureModes",
     {"--machine", "@machine", "set", "Integrated Camera", "exposure=manual", "exposure=-5",
      "exposure=auto"},
     0,
     {"exposure: auto -> manual\nexposure: -6 -> -5\nexposure: manual -> auto\n"},
     {}},
    {"ModeSetBackOnFailure",
     {"--machine", "@machine", "set", "Integrated Camera", "exposure=manual", "brightness=999"},
     1,
     {},
     {"range -64..64; exposure set back to auto"}},
    {"NoAutomaticMode",
     {"--machine", "@machine", "set", "Integrated Camera", "brightness=auto"},
     2,
     {},
     {"brightness has no automatic mode"}},
    {"SetTooLargeForLong",
     {"--machine", "@machine", "set", "Integrated Camera", "brightness=99999999999"},
     2,
     {},
     {"brightness=99999999999: the value is out of range (32 bits)"},
     {"not a number"}},
    {"SetFault",
     {"--machine", "@faulty", "set", "Integrated Camera", "brightness=5"},
     1,
     {},
     {"ICameraDs::SetBrightness(5) failed: 0x80070005 E_ACCESSDENIED"},
     {"range"}},
    {"CaptureFault",
     {"--machine", "@faulty", "capture", "Integrated Camera", "--frames", "1"},
     1,
     {},
     {"StartCapture", "0x80070005 E_ACCESSDENIED"}},
    {"Capture",
     {"--machine", "@machine", "capture", "Integrated Camera", "--frames", "3"},
     0,
     {"3 frames", "YUY2 640x480", "stride", "1280", "time stamps", "nothing (no --output)"},
     {}},
    {"CaptureConverted",
     {"--machine", "@machine", "capture", "Red Camera", "--size", "32x24", "--frames", "2"},
     0,
     {"RGB32 32x24", "128"},
     {}},
    {"CaptureNoSuchSize",
     {"--machine", "@machine", "capture", "Red Camera", "--size", "100x100", "--frames", "1"},
     1,
     {},
     {"\"Red Camera\" offers no type at 100x100; sizes: 64x48, 32x24 (nearest: 64x48)"}},
    {"CaptureNoSuchSizeOfTheFormat",
     {"--machine", "@machine", "capture", "Red Camera", "--pixel-format", "YUY2", "--size",
      "32x24"},
     1,
     {},
     {"\"Red Camera\" offers no YUY2 at 32x24; YUY2 sizes: 64x48 (nearest: 64x48)"}},
    // A camera in use by another program: its formats are still shown, and a capture says why
    // it cannot start.
    {"InfoOfCameraInUse",
     {"--machine", "@busy", "info", "Busy"},
     0,
     {"in use by another program", "YUY2     64x48  30/1", "RGB32    32x24  30000/1001 (29.97)"},
     {}},
    {"CaptureOfCameraInUse",
     {"--machine", "@busy", "capture", "Busy", "--frames", "1"},
     1,
     {},
     {"zulcam: \"Busy\" is in use by another program\n"}},
    {"CameraTakenBeforeTheStart",
     {"--machine", "@busy", "capture", "Racy", "--frames", "1"},
     1,
     {},
     {"0x800700AA HRESULT_FROM_WIN32(ERROR_BUSY)", "; the camera is in use by another program"},
     {"native sizes"}},
    {"Dump",
     {"--machine", "@machine", "dump"},
     0,
     {"MFVideoFormat_YUY2, W: 640, H: 480, Stride: 1280, F.Rate: 30:1, PAR: 1:1",
      "MFVideoFormat_MJPG, W: 1280, H: 720"},
     {}},
    {"DumpNoCamera",
     {"--machine", "@none", "dump"},
     1,
     {},
     {"no camera named \"Integrated Camera\""}},
    {"PropertiesNoTerminal",
     {"--machine", "@machine", "properties", "Integrated Camera"},
     1,
     {},
     {"no property frame can be shown"}},

    // Every camera is reachable: same-name cameras by number or device path, through the
    // platform's reader where the library's by-name rule reaches only the first.
    {"ListTwins",
     {"--machine", "@twins", "list"},
     0,
     {"1: Twin\n", "usb#twin-1", "2: Twin\n", "usb#twin-2", "3: Rates\n"},
     {}},
    // "listed in" says where the listings have the camera, whether or not it has a manufacturer.
    {"ListedInFollowsTheListings",
     {"--machine", "@twins", "list"},
     0,
     {"manufacturer:   unknown\n  listed in:      DirectShow, Media Foundation, SetupAPI\n"},
     {}},
    {"InfoSecondTwin",
     {"--machine", "@twins", "info", "-c", "2"},
     0,
     {"usb#twin-2", "not reachable: ICameraDs finds cameras by name", "NV12"},
     {}},
    {"CaptureSecondTwin",
     {"--machine", "@twins", "capture", "-c", "2", "--frames", "2"},
     0,
     {"Captured 2 frames from \"Twin\"", "read by:      the platform's source reader"},
     {"through the platform's source reader: ICameraMf finds cameras by name and reaches only "
      "the first camera named \"Twin\""}},
    {"CaptureFirstTwinByPath",
     {"--machine", "@twins", "capture", "-d", "\\\\?\\USB#TWIN-1", "--frames", "1"},
     0,
     {"Captured 1 frame from", "read by:      ICameraMf", "frame rate:   - (one frame)"},
     {},
     {"source reader", "0.00 fps"}},
    {"GetSecondTwin",
     {"--machine", "@twins", "get", "-c", "2", "brightness"},
     1,
     {},
     {"ICameraDs finds cameras by name and reaches only the first camera named \"Twin\""}},
    {"NoSuchNumber",
     {"--machine", "@twins", "info", "-c", "9"},
     1,
     {},
     {"there is no camera 9; cameras 1 to 5:"}},
    {"NoSuchPath",
     {"--machine", "@twins", "capture", "-d", "/dev/video7"},
     1,
     {},
     {"no camera has the device path \"/dev/video7\""}},
    {"NameAndNumber",
     {"--machine", "@twins", "info", "Twin", "-c", "1"},
     2,
     {},
     {"name one camera"}},
    {"NoCameraNamed",
     {"--machine", "@twins", "info"},
     2,
     {},
     {"name a camera: NAME, -c N or -d PATH"}},
    {"NoCameraSuggestsVirtual",
     {"--machine", "@none", "info", "Front"},
     1,
     {},
     {"there is no camera (--machine virtual"}},

    // The delivered type: the library's rule, a frame rate, a pixel format.
    {"LibraryTakesSlowYuy2",
     {"--machine", "@twins", "capture", "Rates", "--frames", "1"},
     0,
     {"YUY2 64x48 (native, 10/1 fps)", "ICameraMf"},
     {}},
    {"FrameRateChoosesMjpg",
     {"--machine", "@twins", "capture", "Rates", "--fps", "30", "--frames", "2"},
     0,
     {"RGB32 64x48 (converted from MJPG, 30/1 fps)", "the platform's source reader"},
     {"ICameraMf would deliver YUY2 64x48 (native, 10/1 fps)"}},
    {"PixelFormatNative",
     {"--machine", "@twins", "capture", "-c", "2", "--pixel-format", "i420", "--frames", "1"},
     0,
     {"I420 64x48 (native, 30/1 fps)", "stride:       64 bytes"},
     {}},
    {"PixelFormatNotOffered",
     {"--machine", "@twins", "capture", "Rates", "--pixel-format", "NV12"},
     1,
     {},
     {"\"Rates\" offers no NV12 (its formats: YUY2, MJPG)"}},
    // A pixel format alone takes the fastest type that gives it.
    {"PixelFormatTakesTheFastest",
     {"--machine", "@twins", "capture", "Rates", "--pixel-format", "RGB32", "--frames", "1"},
     0,
     {"RGB32 64x48 (converted from MJPG, 30/1 fps)"},
     {}},
    {"PixelFormatUnknown",
     {"--machine", "@twins", "capture", "Rates", "--pixel-format", "YUV9000"},
     2,
     {},
     {"--pixel-format: no format is named 'YUV9000'"}},
    // A rate not offered takes the nearest, and says so.
    {"FrameRateNearest",
     {"--machine", "@twins", "capture", "Rates", "--fps", "60", "--frames", "1"},
     0,
     {"RGB32 64x48 (converted from MJPG, 30/1 fps)"},
     {"--fps 60: taking 30/1 fps, the nearest rate \"Rates\" offers at 64x48"}},
    {"FrameRateDecimal",
     {"--machine", "@twins", "capture", "Rates", "--fps", "29.97", "--frames", "1"},
     0,
     {"(converted from MJPG, 30/1 fps)"},
     {"--fps 29.97: taking 30/1 fps"}},
    {"FrameRateNtsc",
     {"--machine", "@twins", "capture", "Rates", "--fps", "30000/1001", "--frames", "1"},
     0,
     {"(converted from MJPG, 30/1 fps)"},
     {"--fps 30000/1001: taking 30/1 fps"}},
    {"FrameRateExact",
     {"--machine", "@twins", "capture", "Rates", "--fps", "10", "--frames", "1"},
     0,
     {"YUY2 64x48 (native, 10/1 fps)"},
     {},
     {"taking"}},
    {"BadFrameRate", {"--machine", "@twins", "capture", "Rates", "--fps", "0"}, 2, {}, {"--fps"}},
    {"CompressedNeedsRaw",
     {"--machine", "@twins", "capture", "-c", "2", "--pixel-format", "MJPG", "--output",
      "@dir/m.png"},
     2,
     {},
     {"MJPG frames are written as they come only: --file-format raw"}},

    // A stream that fails is reported with its HRESULT and how far the capture got.
    {"StreamFails",
     {"--machine", "@twins", "capture", "Flaky", "--frames", "20", "--output", "@dir/flaky.raw",
      "-y"},
     1,
     {},
     {"reading frame 6 from \"Flaky\" failed: 0x80070015", "5 frames arrived, 5 written"},
     {"no frame arrived"}},
    {"FrameWaitOption",
     {"--machine", "@twins", "capture", "Slow", "--frames", "2", "--timeout", "0.5"},
     1,
     {},
     {"no frame arrived from \"Slow\" for 0.5 s (--timeout); 1 frame arrived"}},
    // One frame in six seconds is the camera's rate, not a stall.
    {"FrameWaitFollowsTheRate",
     {"--machine", "@twins", "capture", "Slow", "--frames", "2"},
     0,
     {"Captured 2 frames"},
     {}},

    // Output: standard output, extensions, files that exist.
    {"StandardOutputStream",
     {"--machine", "@twins", "capture", "Rates", "--frames", "2", "--output", "-"},
     0,
     {"YUV4MPEG2 W64 H48 F10:1"},
     {"Captured 2 frames", "written:      standard output"},
     {},
     {"Captured"}},
    {"StandardOutputNeedsStream",
     {"--machine", "@twins", "capture", "Rates", "--output", "-", "--file-format", "png"},
     2,
     {},
     {"standard output takes a stream, y4m or raw"}},
    {"UnknownExtension",
     {"--machine", "@twins", "capture", "Rates", "--output", "@dir/still.jpg"},
     2,
     {},
     {"unknown extension .jpg (known: .png, .ppm, .y4m, .raw"}},
    // Only the named directory is made: a missing parent is an error, as in ffmpeg.
    {"OutputParentMissing",
     {"--machine", "@twins", "capture", "Rates", "--frames", "1", "--output",
      "@dir/missing/deeper/"},
     1,
     {},
     {"cannot create the directory", "missing does not exist"}},
    {"ExistingFileRefused",
     {"--machine", "@twins", "capture", "Rates", "--frames", "1", "--output", "@dir/exists.png"},
     1,
     {},
     {"exists.png exists; -y overwrites it"}},
    {"ExistingFileNever",
     {"--machine", "@twins", "capture", "Rates", "--frames", "1", "--output", "@dir/exists.png",
      "-n"},
     1,
     {},
     {"exists.png exists (-n never overwrites)"}},
    {"OldFormatSpellingStillWorks",
     {"--machine", "@twins", "capture", "Rates", "--frames", "1", "--format", "raw", "--output",
      "@dir/old-spelling", "-y"},
     0,
     {"written:      "},
     {}},
    {"FileFormatHelp",
     {"capture", "--help"},
     0,
     {"--file-format", "--pixel-format", "--fps", "--timeout"},
     {},
     {},
     {"--format "}},

    // Machine-readable output: one JSON document with stable keys; names escaped.
    {"ListJson",
     {"--machine", "@machine", "--json", "list"},
     0,
     {"{\"cameras\":[{\"number\":1,\"name\":\"Integrated Camera\",\"devicePath\":",
      "\"manufacturer\":\"Zul Imaging\",\"listedIn\":[\"DirectShow\",\"Media Foundation\"",
      "\"systemCamera\":{\"directShow\":true,\"mediaFoundation\":true}}",
      "\"name\":\"Evil\\u001b]0;owned\\u0007 Cam\\u009b2J\"", "]}\n"},
     {},
     {},
     {"\x1b", "Integrated Camera\n"}},
    {"InfoJson",
     {"--machine", "@machine", "--json", "info", "Red Camera"},
     0,
     {"{\"camera\":{\"number\":2,\"name\":\"Red Camera\"",
      "{\"name\":\"brightness\",\"supported\":true,\"value\":128,\"text\":\"128\","
      "\"flags\":2,\"range\":{\"min\":0,\"max\":255,\"step\":1,\"default\":128,"
      "\"caps\":2}}",
      "{\"name\":\"privacy\",\"supported\":false,\"error\":{\"hresult\":",
      "\"formats\":[{\"subtype\":\"YUY2\",\"width\":64,\"height\":48,\"frameRate\":[30,1]"},
     {}},
    {"GetJson",
     {"--machine", "@machine", "--json", "get", "Integrated Camera", "flash"},
     0,
     {"{\"camera\":{\"number\":1,\"name\":\"Integrated Camera\"},\"controls\":[{\"name\":"
      "\"flash\",\"supported\":true,\"value\":0,\"text\":\"off\""},
     {}},
    {"JsonOnlyWhereItApplies",
     {"--machine", "@machine", "--json", "dump"},
     2,
     {},
     {"--json applies to list, monitor, info, get and capture"}},

    // Messages that point the way.
    {"HelpIsNoCommand", {"help"}, 2, {}, {"'help' is not a command; zulcam --help shows the help"}},
    {"MisspeltCommand",
     {"--machine", "@machine", "lst"},
     2,
     {},
     {"'lst' is not a command; did you mean 'list'? (commands: list, monitor, info"}},
    {"TraceLevelAsWord",
     {"--machine", "@machine", "--trace", "error", "set", "Integrated Camera", "privacy=on"},
     0,
     {"privacy: off (0) -> on (1)"},
     {},
     {"[115"}},
    {"BrokenMachineVariable",
     {"list"},
     2,
     {},
     {"ZULCAM_MACHINE: cannot load the machine description"},
     {},
     {},
     "@missing"},
    {"MachineVariable", {"list"}, 0, {"1: Twin\n", "3: Rates\n"}, {}, {}, {}, "@twins"},
    {"VendorNamesItsCamera",
     {"--machine", "@twins", "vendor", "status"},
     0,
     {"camera:             \"Twin\" (the platform's first camera)"},
     {}},
    {"VendorLibraryMissing",
     {"--machine", "@novendor", "vendor", "status"},
     1,
     {},
     {"IWebcamWrapper::Initialize(0) failed: 0x80004005 E_FAIL",
      "CamDll.dll could not be loaded: 0x8007007E"}},
    {"VendorWithoutCamera",
     {"--machine", "@none", "vendor", "status"},
     1,
     {},
     {"there is no camera for the vendor library to drive"},
     {"CamDll.dll on the"}},

    {"DumpPointsToInfo",
     {"--machine", "@twins", "dump"},
     1,
     {},
     {"the library's dump shows the camera of that name only; zulcam info shows any camera's"}},
    {"TraceFileUnwritable",
     {"--machine", "@machine", "--trace-file", "/dev/null/trace.txt", "list"},
     2,
     {},
     {"--trace-file: cannot create /dev/null/trace.txt"}},

    {"VendorStatus",
     {"--machine", "@machine", "vendor", "status"},
     0,
     {"initialised:        yes", "privacy supported:  yes", "brightness:         0 (range -64..64"},
     {}},
    {"VendorPrivacy",
     {"--machine", "@machine", "vendor", "privacy", "on"},
     0,
     {"privacy: off (0) -> on (1)"},
     {}},
    {"VendorNoCamera",
     {"--machine", "@none", "vendor", "init", "0"},
     1,
     {},
     {"IWebcamWrapper::Initialize(0) failed: 0x80004005 E_FAIL"}},

    // Trace output in both forms.
    {"TraceText",
     {"--machine", "@machine", "--trace", "set", "Integrated Camera", "privacy=on"},
     0,
     {"privacy: off (0) -> on (1)"},
     {"[115 verbose] libzulcamerads CameraDs::SetPrivacy: NewValue = 1",
      "[117 verbose] libzulcamerads CameraDs::GetPrivacy: Flags = 2 (0x00000002)"}},
    {"TraceJson",
     {"--machine", "@machine", "--trace=verbose:0x2", "--trace-format", "json", "info",
      "Integrated Camera"},
     0,
     {},
     {"{\"event\":107,\"level\":5,\"levelName\":\"verbose\",\"component\":\"libzulcamera\","
      "\"sourceFile\":\"libzulcamerads\",\"function\":\"CameraDs::IsSystemCamera\","
      "\"message\":\"Name\",\"value\":\"Integrated Camera\"}"}},
    {"TraceErrorEvent",
     {"--machine", "@faulty", "--trace=error", "properties", "Integrated Camera"},
     1,
     {},
     {"[111 error] libzulcamerads CameraDs::LaunchPropertiesFrame: HrError OleCreatePropertyFrame "
      "= -2147024891 (0x80070005 E_ACCESSDENIED)",
      "ICameraDs::LaunchPropertiesFrame failed: 0x80070005"}},
    {"TraceErrorEventJson",
     {"--machine", "@faulty", "--trace=error", "--trace-format", "json", "properties",
      "Integrated Camera"},
     1,
     {},
     {"\"message\":\"HrError OleCreatePropertyFrame\",\"value\":-2147024891,"
      "\"hex\":\"0x80070005\",\"name\":\"E_ACCESSDENIED\"}"}},
    {"TraceErrorLevelOnly",
     {"--machine", "@machine", "--trace=error", "set", "Integrated Camera", "privacy=on"},
     0,
     {},
     {},
     {"[115", "[117"}},
};

// GoogleTest finds this overload through the parameter's namespace and uses it wherever it prints
// a case. Without it the struct would be shown as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

// Joins the fixture's directory and files with the table rows. As a suite of its own it gets its
// own run of the static set-up.
class CommandTest : public ZulcamTest, public ::testing::WithParamInterface<CommandCase> {};

// Translates the placeholders of one row into paths, runs the tool once and applies every check to
// that single run. The checks do not stop at the first failure, so one run shows all the fragments
// that are missing or unwanted.
TEST_P(CommandTest, PrintsAndExitsAsExpected) {
  const CommandCase& c = GetParam();
  std::vector<std::string> args;
  for (const auto& a : c.args) {
    // A search from the end limited to position 0 is a test for a prefix. This rule must come
    // before the general one: "@dir/m.png" becomes m.png in the fixture's directory, whereas the
    // rule below would look for dir/m.png.json. A word such as "@twins" becomes twins.json, and a
    // lone "@" passes through unchanged.
    if (a.rfind("@dir/", 0) == 0)
      args.push_back(path(a.substr(5)));
    else
      args.push_back(a.size() > 1 && a[0] == '@' ? path(a.substr(1) + ".json") : a);
  }
  // The resolved path is held in a named string because the run below gets a pointer into it. An
  // unset variable yields an empty string here, but the call then passes null, so unset and empty
  // stay distinct.
  const std::string machine = c.machineVariable && c.machineVariable[0] == '@'
                                  ? path(std::string(c.machineVariable + 1) + ".json")
                                  : std::string(c.machineVariable ? c.machineVariable : "");
  const RunResult run = runZulcam(args, c.machineVariable ? machine.c_str() : nullptr);
  EXPECT_EQ(run.status, c.status) << describe(run);
  for (const auto& fragment : c.out)
    EXPECT_NE(run.out.find(fragment), std::string::npos) << "stdout lacks: " << fragment << "\n"
                                                         << describe(run);
  for (const auto& fragment : c.err)
    EXPECT_NE(run.err.find(fragment), std::string::npos) << "stderr lacks: " << fragment << "\n"
                                                         << describe(run);
  for (const auto& fragment : c.outAbsent)
    EXPECT_EQ(run.out.find(fragment), std::string::npos) << "stdout holds: " << fragment << "\n"
                                                         << describe(run);
  for (const auto& fragment : c.errAbsent)
    EXPECT_EQ(run.err.find(fragment), std::string::npos) << "stderr holds: " << fragment << "\n"
                                                         << describe(run);
  // A failure is told in one line.
  if (c.status != 0) {
    // Counts the lines of standard error that begin with the tool's own prefix and requires
    // exactly one. Other lines may stand beside it: the trace rows also print events, which start
    // with "[" or "{" and so do not count. Successful rows are left out, as some of them print
    // notes on standard error.
    size_t lines = 0;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) lines += line.rfind("zulcam: ", 0) == 0;
    EXPECT_EQ(lines, 1u) << describe(run);
  }
}

// The label becomes the last part of the test's name, so labels must be unique and made of letters
// and digits. A single row can then be chosen with a filter such as Commands/CommandTest.Get.
INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& test) { return std::string(test.param.label); });

// Trace events go to --trace-file, so that standard error holds the errors alone.
TEST_F(ZulcamTest, TraceFileTakesTheEventsApartFromErrors) {
  const std::string file = path("trace.json");
  // The faulty description refuses the brightness write, so this one run produces both an error
  // message and trace events. That makes the separation visible: the message must be on standard
  // error and the events must not.
  const RunResult run =
      runZulcam({"--machine", path("faulty.json"), "--trace-file", file, "--trace-format", "json",
                 "set", "Integrated Camera", "brightness=5"});
  EXPECT_EQ(run.status, 1) << describe(run);
  EXPECT_EQ(run.err.find("{\"event\""), std::string::npos) << describe(run);
  EXPECT_NE(run.err.find("SetBrightness(5) failed"), std::string::npos) << describe(run);
  std::ifstream in(file);
  size_t events = 0;
  for (std::string line; std::getline(in, line);) {
    // In the JSON form each line is one event, so each must begin with the opening of an event
    // object. A stray message in the file would fail here.
    EXPECT_EQ(line.rfind("{\"event\":", 0), 0u) << line;
    ++events;
  }
  // An absent or empty file would pass the loop without a single check, so at least one event is
  // required.
  EXPECT_GT(events, 0u);
}

// ---- Images
// --------------------------------------------------------------------------------------

struct Image {
  png_uint_32 width = 0, height = 0;
  std::vector<png_byte> rgb;
  std::string error;
};

// Decodes a file with libpng's simplified interface, which works in two steps: the first reads the
// header and gives the size, the second fills a buffer the caller provides. Either step may fail,
// and its message is then copied into the result instead of failing the test here, so the caller
// can add which file it was.
Image readPng(const std::string& file) {
  Image image;
  png_image png;
  // The interface requires a zeroed structure with the version set before the first call; libpng
  // checks the version and refuses a structure that lacks it.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, file.c_str())) {
    image.error = png.message;
    return image;
  }
  // Set between the two steps: the first puts the file's own format here, and overwriting it asks
  // for a conversion to 8-bit RGB. The buffer size is worked out from this field, so it has to be
  // set before the resize. A 64x48 image then takes 64 * 48 * 3 = 9216 bytes.
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr))
    image.error = png.message;
  png_image_free(&png);
  return image;
}

// One way to the red camera's pixels. The label serves both as the name of the output directory
// and as part of the test name. The size is used twice, as the --size argument and as the text
// that the decoded dimensions must equal.
struct SolidCase {
  const char* label;
  const char* size;
  int tolerance;  // YUY2 holds red as limited-range BT.601; RGB32 converted from MJPG less exactly
};

void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.label << " " << c.size; }

class SolidColourTest : public ZulcamTest, public ::testing::WithParamInterface<SolidCase> {};

// The red camera's frames, through both the pass-through YUY2 road and the converted RGB32 road,
// decode as red pixels, every one of them.
TEST_P(SolidColourTest, PngFramesHoldTheCamerasColour) {
  // Joining an empty component leaves a separator at the end of the path, and that marks the
  // output as a directory to fill with numbered files. The test does not create the directory;
  // finding the frames in it shows that the tool did.
  const fs::path out = dir_ / (std::string("red_") + GetParam().label) / "";
  const RunResult run =
      runZulcam({"--machine", path("machine.json"), "capture", "Red Camera", "--size",
                 GetParam().size, "--frames", "2", "--output", out.string()});
  // Stops the test here, since without a successful capture the files below would be missing and
  // their errors would hide the real message.
  ASSERT_EQ(run.status, 0) << describe(run);
  for (const char* name : {"frame-0000.png", "frame-0001.png"}) {
    const Image image = readPng((out / name).string());
    ASSERT_TRUE(image.error.empty()) << name << ": " << image.error;
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    EXPECT_EQ(size, GetParam().size);
    size_t wrong = 0;
    // Visits one pixel per three bytes and counts those outside the tolerance. With a tolerance of
    // 3 a pixel passes with red at 252 or more and green and blue at 3 or less. Counting rather
    // than checking each pixel gives one message instead of thousands.
    for (size_t i = 0; i < image.rgb.size(); i += 3)
      wrong += std::abs(image.rgb[i] - 255) > GetParam().tolerance ||
               image.rgb[i + 1] > GetParam().tolerance || image.rgb[i + 2] > GetParam().tolerance;
    EXPECT_EQ(wrong, 0u) << name << ": first pixel " << int(image.rgb[0]) << ","
                         << int(image.rgb[1]) << "," << int(image.rgb[2]);
  }
  // Frames are numbered from 0, so a request for two must end at 0001. A third file would mean the
  // frame limit was overrun.
  EXPECT_FALSE(fs::exists(out / "frame-0002.png"));
}

// The size selects the path the frames take. The camera offers 64x48 as YUY2 and 32x24 as MJPG
// alone, so the second case arrives as converted RGB32 and is given the wider tolerance of 8.
INSTANTIATE_TEST_SUITE_P(Roads, SolidColourTest,
                         ::testing::Values(SolidCase{"Yuy2", "64x48", 3},
                                           SolidCase{"Rgb32", "32x24", 8}),
                         [](const auto& test) { return std::string(test.param.label); });

// The arguments are kept in two parts so that they can be placed in order after the capture
// command. There is no green value because both colours in use have none; the test holds green to
// its tolerance of 0.
struct ChoiceCase {
  const char* label;
  std::vector<std::string> choice;  // how the command line names the camera
  std::vector<std::string> extra;   // further options
  int red, blue;                    // the colour the frame must have
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class CameraChoiceTest : public ZulcamTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Each way of naming a camera captures from that camera, not from the first of its name; each
// delivered layout decodes to the camera's colour.
TEST_P(CameraChoiceTest, FramesComeFromTheChosenCamera) {
  const ChoiceCase& c = GetParam();
  const std::string file = path(std::string("choice_") + c.label + ".png");
  std::vector<std::string> args = {"--machine", path("twins.json"), "capture"};
  args.insert(args.end(), c.choice.begin(), c.choice.end());
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  // The common tail asks for one frame, which goes into the named file itself instead of a
  // numbered series.
  args.insert(args.end(), {"--frames", "1", "--output", file, "-y"});
  const RunResult run = runZulcam(args);
  ASSERT_EQ(run.status, 0) << describe(run);
  const Image image = readPng(file);
  ASSERT_TRUE(image.error.empty()) << image.error;
  ASSERT_EQ(image.width, 64u);
  size_t wrong = 0;
  // The twins are pure red and pure blue, so a frame from the wrong camera misses by about 255 in
  // two channels, far beyond the tolerance of 8. That tolerance leaves room for the rounding of
  // the YUV conversion.
  for (size_t i = 0; i < image.rgb.size(); i += 3)
    wrong += std::abs(image.rgb[i] - c.red) > 8 || image.rgb[i + 1] > 8 ||
             std::abs(image.rgb[i + 2] - c.blue) > 8;
  EXPECT_EQ(wrong, 0u) << "first pixel " << int(image.rgb[0]) << "," << int(image.rgb[1]) << ","
                       << int(image.rgb[2]);
}

// ByName expects red because a bare name reaches the first of the two twins. Number 2 and the
// second device path must both give blue. The last three cases keep to the blue twin and vary the
// delivered layout, so a swap of the chroma samples would show as a wrong colour.
INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraChoiceTest,
    ::testing::Values(ChoiceCase{"ByName", {"Twin"}, {}, 255, 0},
                      ChoiceCase{"FirstByNumber", {"-c", "1"}, {}, 255, 0},
                      ChoiceCase{"SecondByNumber", {"-c", "2"}, {}, 0, 255},
                      ChoiceCase{"SecondByPath", {"-d", "\\\\?\\usb#twin-2"}, {}, 0, 255},
                      ChoiceCase{"Nv12", {"-c", "2"}, {"--pixel-format", "NV12"}, 0, 255},
                      ChoiceCase{"I420", {"-c", "2"}, {"--pixel-format", "I420"}, 0, 255},
                      ChoiceCase{"Rgb32", {"-c", "2"}, {"--pixel-format", "RGB32"}, 0, 255}),
    [](const auto& test) { return std::string(test.param.label); });

// 4:2:0 cameras stream as 4:2:0 Y4M: a header saying so and Y, U, V planes of the right size (the
// extension is matched without regard to case).
TEST_F(ZulcamTest, Y4mOf420FramesHasQuarterChromaPlanes) {
  for (const char* format : {"NV12", "I420"}) {
    // The upper-case extension is deliberate input: no --file-format is given, so the Y4M output
    // depends on the extension being recognised in that spelling.
    const std::string file = path(std::string("clip_") + format + ".Y4M");
    const RunResult run =
        runZulcam({"--machine", path("twins.json"), "capture", "-c", "2", "--pixel-format", format,
                   "--frames", "2", "--output", file, "-y"});
    ASSERT_EQ(run.status, 0) << format << ": " << describe(run);
    // Binary mode matters because the frames follow the text header in the same file. The first
    // getline takes the header without its line end, and the rest of the stream is the body
    // measured below.
    std::ifstream in(file, std::ios::binary);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420") << format;
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each frame is the 6 bytes of "FRAME\n", a full luma plane and two chroma planes of half
    // width and half height: 6 + 3072 + 2 * 768 = 4614 bytes, so two frames make 9228.
    const size_t frame = 6 + 64 * 48 + 2 * 32 * 24;
    ASSERT_EQ(body.size(), 2 * frame) << format;
    // BT.601 blue: Y 41, U 240, V 110.
    EXPECT_NEAR(static_cast<unsigned char>(body[6]), 41, 2) << format;
    // The U plane starts after the marker and the luma, at 6 + 3072 = 3078, and V follows 768
    // bytes later at 3846. NV12 stores U and V interleaved, so 110 at the start of the second
    // plane shows that they were separated. The cast is needed because 240 would be negative in a
    // signed char.
    EXPECT_NEAR(static_cast<unsigned char>(body[6 + 64 * 48]), 240, 2) << format;
    EXPECT_NEAR(static_cast<unsigned char>(body[6 + 64 * 48 + 32 * 24]), 110, 2) << format;
  }
}

// Colour bars arrive as bars: the top row of a frame changes colour across the width, and each
// bar is uniform down the frame.
TEST_F(ZulcamTest, BarsFrameHasDistinctUniformBars) {
  const std::string file = path("bars.png");
  const RunResult run = runZulcam({"--machine", path("machine.json"), "capture",
                                   "Integrated Camera", "--frames", "1", "--output", file});
  ASSERT_EQ(run.status, 0) << describe(run);
  const Image image = readPng(file);
  ASSERT_TRUE(image.error.empty()) << image.error;
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 480u);
  // Packs a pixel's three channels into one integer, so that whole colours can be compared, sorted
  // and counted as single values.
  auto pixel = [&](size_t x, size_t y) {
    const png_byte* p = &image.rgb[(y * image.width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  std::vector<int> bars;
  // Samples one point every 80 pixels, x = 20, 100 and so on up to 580, which gives eight samples
  // across the 640 columns.
  for (size_t x = 20; x < image.width; x += 80) bars.push_back(pixel(x, 10));
  std::sort(bars.begin(), bars.end());
  // Sorting brings equal colours together, as std::unique removes adjacent duplicates only. The
  // distance to its result is then the number of different colours among the eight samples, and
  // six are enough to pass. A solid frame would give 1.
  EXPECT_GE(std::unique(bars.begin(), bars.end()) - bars.begin(), 6) << "the top row is not bars";
  // Compares row 10 with row 200 at the same columns. A frame whose rows were shifted by a wrong
  // stride would have different colours lower down.
  for (size_t x = 20; x < image.width; x += 80) EXPECT_EQ(pixel(x, 10), pixel(x, 200)) << "x " << x;
}

// A Y4M stream is one header and one FRAME per frame, with 4:2:2 planes for a YUY2 camera.
TEST_F(ZulcamTest, Y4mStreamHasHeaderAndPlanes) {
  const std::string file = path("clip.y4m");
  const RunResult run = runZulcam({"--machine", path("machine.json"), "capture", "Red Camera",
                                   "--frames", "3", "--output", file});
  ASSERT_EQ(run.status, 0) << describe(run);
  std::ifstream in(file, std::ios::binary);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C422");
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With 4:2:2 sampling the two chroma planes are half as wide but full height, 1536 bytes each,
  // and together they equal the 3072 luma bytes. A frame is 6 + 6144 = 6150 bytes and the body
  // 18450.
  const size_t frame = 6 + 64 * 48 * 2;
  ASSERT_EQ(body.size(), 3 * frame);
  // The second frame must start exactly one frame length in. This catches a marker left out after
  // the first frame or data that has drifted, which the total size alone might not show.
  EXPECT_EQ(body.substr(frame, 6), "FRAME\n");
  EXPECT_NEAR(static_cast<unsigned char>(body[6]), 82, 2);  // Y of BT.601 red
}

// Ctrl-C ends a capture at once, however long the camera's frames take: the tool's thread,
// asleep until the timeout's deadline, wakes for it, and the frames so far are kept.
// monitor: the cameras present at the start, then each change, within a second; a camera that
// stays is not reported again.
TEST_F(ZulcamTest, MonitorShowsCamerasThatUnplugAndArriveWithinASecond) {
  write("leaving.json", R"json({ "cameras": [
    { "name": "Stays", "formats": [ { "subtype": "YUY2", "width": 64, "height": 48 } ] },
    { "name": "Leaving", "unplug": { "ms": 500 },
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48 } ] },
    { "name": "Arriving", "plugIn": { "ms": 900 },
      "formats": [ { "subtype": "YUY2", "width": 64, "height": 48 } ] } ] })json");
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = {"--machine", path("leaving.json"), "monitor", "--seconds",
                                     "2"};
    if (json) args.insert(args.begin() + 2, "--json");
    const RunResult run = runZulcam(args);
    ASSERT_EQ(run.status, 0) << describe(run);
    std::istringstream lines(run.out);
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);) {
      if (!json) {
        events.push_back(line);
        continue;
      }
      const auto event = nlohmann::json::parse(line);
      events.push_back(event["event"].get<std::string>() + " " +
                       event["camera"]["name"].get<std::string>());
      EXPECT_EQ(event["camera"]["listedIn"],
                nlohmann::json::parse(R"(["DirectShow","Media Foundation","SetupAPI"])"));
      // Unplugged 0.5 s and plugged in 0.9 s after the description was loaded, shortly before
      // the monitor started.
      if (event["event"] == "left") {
        EXPECT_GT(event["time"].get<double>(), 0.3);
        EXPECT_LT(event["time"].get<double>(), 1.5);
      }
      if (event["event"] == "arrived") {
        EXPECT_GT(event["time"].get<double>(), 0.7);
        EXPECT_LT(event["time"].get<double>(), 1.9);
      }
    }
    if (json) {
      EXPECT_EQ(events, (std::vector<std::string>{"present Stays", "present Leaving",
                                                  "left Leaving", "arrived Arriving"}));
    } else {
      ASSERT_EQ(events.size(), 4u) << run.out;
      EXPECT_NE(events[3].find("arrived  \"Arriving\""), std::string::npos) << run.out;
      EXPECT_NE(events[0].find("present  \"Stays\"  \\\\?\\usb#"), std::string::npos) << run.out;
      EXPECT_NE(events[2].find("left     \"Leaving\""), std::string::npos) << run.out;
      EXPECT_NE(events[2].find("(DirectShow, Media Foundation, SetupAPI)"), std::string::npos);
    }
  }
}

// Whether `row` holds the eight 75% bars, left to right, each a run of one colour (within a
// few steps of 191 or 0 per component: the window converts YUY2 to RGB itself).
bool showsColourBars(const std::vector<unsigned long>& row) {
  const unsigned long bars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                 0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};
  auto near = [](unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
          12)
        return false;
    return true;
  };
  // The runs of the row: colour and length.
  std::vector<std::pair<unsigned long, size_t>> runs;
  for (unsigned long pixel : row) {
    if (!runs.empty() && near(runs.back().first, pixel))
      ++runs.back().second;
    else
      runs.emplace_back(pixel, 1);
  }
  for (size_t start = 0; start + 8 <= runs.size(); ++start) {
    bool all = true;
    for (size_t i = 0; i < 8 && all; ++i)
      all = near(runs[start + i].first, bars[i]) && runs[start + i].second >= 40;
    if (all) return true;
  }
  return false;
}

// preview: a window on a virtual X display shows the camera's colour bars, taken from the screen
// while the preview runs; it closes after its time with a summary.
TEST_F(ZulcamTest, PreviewWindowShowsTheColourBars) {
  {  // Without a display there is no window to show, and that is said, not shown to nobody.
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string savedWayland =
        std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const RunResult run = runZulcam(
        {"--machine", path("machine.json"), "preview", "Integrated Camera", "--frames", "1"});
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
    if (!savedWayland.empty()) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("zulcam: cannot open a window"), std::string::npos) << describe(run);
  }
  const zul::test::VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb to show a window on (scripts/install-deps)";
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);  // no GPU under Xvfb
  // The screen is read until the bars show or the preview ends, so a slow start (a loaded
  // machine, a sanitizer) is waited for rather than raced.
  const auto barRowsOf = [](const std::vector<std::vector<unsigned long>>& screen) {
    size_t rows = 0;
    for (const auto& row : screen) rows += showsColourBars(row);
    return rows;
  };
  std::atomic<bool> previewEnded{false};
  size_t barRows = 0;
  std::thread shooter([&] {
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      barRows = barRowsOf(display.screenshot());
    } while (barRows < 400 && !previewEnded);
  });
  const RunResult run = runZulcam(
      {"--machine", path("machine.json"), "preview", "Integrated Camera", "--seconds", "3"});
  previewEnded = true;
  shooter.join();
  unsetenv("DISPLAY");
  unsetenv("SDL_RENDER_DRIVER");
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_NE(run.out.find("from \"Integrated Camera\" (YUY2 640x480 (native, 30/1 fps))"),
            std::string::npos)
      << describe(run);
  EXPECT_GE(barRows, 400u) << "the 640x480 window's rows show the bars";
}

// capture --json: the summary as one document, the delivered and native type told apart.
TEST_F(ZulcamTest, CaptureJsonSummaryIsOneDocument) {
  const RunResult run =
      runZulcam({"--machine", path("machine.json"), "--json", "capture", "Red Camera", "--size",
                 "32x24", "--frames", "3", "--output", path("json-capture/"), "-y"});
  ASSERT_EQ(run.status, 0) << describe(run);
  const auto summary = nlohmann::json::parse(run.out);  // one document, nothing else
  EXPECT_EQ(summary["camera"]["name"], "Red Camera");
  EXPECT_EQ(summary["frames"], 3);
  EXPECT_GT(summary["frameRate"]["byTimestamps"].get<double>(), 14.0);
  EXPECT_EQ(
      summary["delivered"],
      nlohmann::json::parse(R"({"subtype":"RGB32","width":32,"height":24,"converted":true})"));
  EXPECT_EQ(summary["native"]["subtype"], "MJPG");
  EXPECT_EQ(summary["native"]["frameRate"], nlohmann::json::parse("[15,1]"));
  EXPECT_EQ(summary["readBy"], "ICameraMf");
  EXPECT_EQ(summary["device"]["dropped"], 0);
  EXPECT_EQ(summary["written"]["files"], 3);
  EXPECT_EQ(summary["interrupted"], false);
}

// Ctrl-C and SIGTERM alike: the capture ends at once with its summary and a whole file, and the
// status tells that it was cut short (128 + the signal, as a shell reports it).
TEST_F(ZulcamTest, InterruptEndsACaptureAtOnceAndKeepsItsFrames) {
  struct Case {
    const char* label;
    std::vector<std::string> goal;
    int signal, status;
  } const cases[] = {
      {"Ctrl-C", {"--seconds", "3600"}, SIGINT, 130},
      {"SIGTERM", {"--frames", "10"}, SIGTERM, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = path(std::string("interrupted-") + c.label + ".y4m");
    std::vector<std::string> args = {
        "--machine", path("twins.json"), "capture", "Slow", "--output", file, "-y"};
    args.insert(args.end(), c.goal.begin(), c.goal.end());
    const auto started = std::chrono::steady_clock::now();
    const RunResult run = runZulcam(args, nullptr, std::chrono::milliseconds(1000), c.signal);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, c.status) << describe(run);
    EXPECT_NE(run.out.find("Interrupted."), std::string::npos) << describe(run);
    EXPECT_NE(run.out.find("Captured 1 frame from \"Slow\"."), std::string::npos) << describe(run);
    // The camera's next frame would come 6 s after the first; the timeout is 24 s.
    EXPECT_LT(took, std::chrono::seconds(4));
    std::ifstream in(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body.size(),
              std::string("YUV4MPEG2 W16 H16 F1:6 Ip A1:1 C422\n").size() + 6 + 16 * 16 * 2);
  }
}

// Raw frames of padded rows hold the pixels only, written from the device's buffer to a file and
// copied out for a pipe alike: BT.601 red, Y 82, U 90, V 240, in each plane's order.
TEST_F(ZulcamTest, RawFramesOfPaddedRowsHoldThePixelsOnly) {
  // The frame size here is the packed one, without the padding between rows, so it is smaller than
  // what the device's buffer holds.
  struct Case {
    const char* format;
    size_t frameBytes;
  };
  // YUY2 takes two bytes per pixel: 30 * 2 * 6 = 360, against 96 * 6 = 576 with padding. NV12 has
  // 180 luma bytes and three rows of 15 U and V pairs, 90 bytes, so 270 in all. The two strides,
  // 96 and 48, are longer than the 60 and 30 bytes of pixels in a row.
  const Case cases[] = {{"YUY2", 30 * 2 * 6}, {"NV12", 30 * 6 + 15 * 2 * 3}};
  for (const Case& c : cases) {
    const std::string file = path(std::string("padded_") + c.format + ".raw");
    const RunResult toFile =
        runZulcam({"--machine", path("padded.json"), "capture", "Padded", "--pixel-format",
                   c.format, "--frames", "2", "--output", file, "-y", "--quiet"});
    ASSERT_EQ(toFile.status, 0) << c.format << ": " << describe(toFile);
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // Standard output of a run is a pipe to this process, so the same capture with "-" takes the
    // other way out of the tool. The result is compared byte for byte with the file, and the
    // sample check below therefore covers both.
    const RunResult toPipe =
        runZulcam({"--machine", path("padded.json"), "capture", "Padded", "--pixel-format",
                   c.format, "--frames", "2", "--output", "-", "--file-format", "raw", "--quiet"});
    ASSERT_EQ(toPipe.status, 0) << c.format << ": " << describe(toPipe);
    ASSERT_EQ(written.size(), 2 * c.frameBytes) << c.format;
    EXPECT_EQ(toPipe.out, written) << c.format;
    size_t wrong = 0;
    const bool nv12 = std::string(c.format) == "NV12";
    for (size_t i = 0; i < written.size(); ++i) {
      // The position within its own frame, so the second frame is checked against the same layout
      // as the first.
      const size_t at = i % c.frameBytes;
      int expected;
      // YUY2 repeats Y, U, Y, V: even bytes are luma, byte 1 of each group of four is U and byte 3
      // is V. A packed row is 60 bytes, a multiple of four, so the pattern runs on across rows. In
      // NV12 the first 180 bytes are luma, then byte 180 is U, 181 is V and so on. A padding byte
      // let through would shift this pattern.
      if (!nv12)
        expected = at % 2 == 0 ? 82 : at % 4 == 1 ? 90 : 240;
      else
        expected = at < 30 * 6 ? 82 : (at - 30 * 6) % 2 == 0 ? 90 : 240;
      wrong += std::abs(static_cast<unsigned char>(written[i]) - expected) > 2;
    }
    EXPECT_EQ(wrong, 0u) << c.format;
  }
}

// ---- The terminal property frame
// -----------------------------------------------------------------

// Reads from the terminal until `text` has appeared in what it showed (or ten seconds passed).
bool readUntil(int fd, std::string* screen, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (screen->find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms brings the loop back to its deadline check even when the
    // terminal stays silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return screen->find(text) != std::string::npos;
    screen->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Reads what is left until the other side closes the terminal (or ten seconds passed).
void drain(int fd, std::string* screen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;  // EIO once the child has closed its side
    screen->append(buffer, static_cast<size_t>(n));
  }
}

// Keys go in through a pseudo-terminal, the screen comes out: the first page shows the video
// amplifier, Right raises the chosen control by its step, Tab shows the camera control page, and
// q closes the frame, after which the tool tells what changed.
TEST_F(ZulcamTest, TerminalFrameChangesControlsWithArrowKeys) {
  // Each word gets its own string because execv takes pointers to mutable characters. They are
  // prepared before the fork, so that the child has nothing left to do but execute.
  std::string tool = ZULCAM_PATH, check = "--check-live-objects-for-testing", machine = "--machine",
              file = path("machine.json"), command = "properties", camera = "Integrated Camera";
  char* argv[] = {tool.data(),    check.data(),  machine.data(), file.data(),
                  command.data(), camera.data(), nullptr};
  // The size is handed to forkpty, so the terminal has it before the tool starts and the very
  // first page is laid out for 120 columns.
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 120;
  int master = -1;
  // The child gets the other side of the pseudo-terminal as its controlling terminal and its three
  // standard streams. The parent keeps the master: what it writes arrives as key presses, and what
  // it reads is the screen.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    execv(argv[0], argv);
    // Reached only if execv failed. _exit leaves at once without the cleanup of the copied test
    // process, and 127 is the status shells use for a command that cannot be run. The status check
    // at the end then fails.
    _exit(127);
  }
  std::string screen;
  // A fatal assertion returns from the function it stands in, which here is the lambda. A failed
  // write is therefore recorded, but the test goes on to its next step.
  auto send = [&](const char* keys) {
    ASSERT_EQ(::write(master, keys, std::strlen(keys)), ssize_t(std::strlen(keys)));
  };
  EXPECT_TRUE(readUntil(master, &screen, "Brightness")) << screen;
  // Looks at what has been read so far without waiting again, so the page title has to reach the
  // terminal no later than the Brightness row.
  EXPECT_NE(screen.find("Video Proc Amp"), std::string::npos) << screen;
  send("\033[B");        // Down: contrast
  // Contrast starts at 32 with a step of 1, so two presses lead to 34. Waiting for the message
  // with the final number makes sure both keys were handled before the page is changed.
  send("\033[C\033[C");  // Right twice: 32 -> 34
  EXPECT_TRUE(readUntil(master, &screen, "Contrast set to 34.")) << screen;
  send("\t");
  EXPECT_TRUE(readUntil(master, &screen, "Exposure")) << screen;
  send("q");
  // The frame is closed by now; this line is the tool's report of the change, from the value at
  // the start to the one at the end, without the 33 in between.
  EXPECT_TRUE(readUntil(master, &screen, "Contrast: 32 -> 34")) << screen;
  // The order matters: the master stays open until the tool has closed its side. Closing it
  // earlier would hang up the terminal, and the tool could be ended by SIGHUP instead of exiting
  // with status 0.
  drain(master, &screen);
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
}

// The visible lines of what a terminal was sent: escape sequences dropped, split at line ends.
std::vector<std::string> visibleLines(const std::string& screen) {
  // Starts with one empty line, so there is a last line to append to before the first newline has
  // been seen.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < screen.size(); ++i) {
    const char c = screen[i];
    if (c == '\033') {
      ++i;
      // A sequence that opens with a bracket has parameters of any length and ends at its first
      // letter, so the scan runs up to the character before that letter. The bound on the index
      // keeps a sequence cut off at the end of the text from being read past.
      if (i < screen.size() && screen[i] == '[')
        while (i + 1 < screen.size() && !std::isalpha(static_cast<unsigned char>(screen[i + 1])))
          ++i;
      ++i;  // the final letter
      continue;
    }
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  return lines;
}

// On a 40-column terminal every line of the pages fits; a resize redraws the page at the new
// width; a switches exposure between auto and manual, and the tool tells the change on close.
TEST_F(ZulcamTest, TerminalFrameFitsFortyColumnsFollowsResizeAndTogglesAuto) {
  std::string tool = ZULCAM_PATH, machine = "--machine", file = path("machine.json"),
              command = "properties", camera = "Integrated Camera";
  char* argv[] = {tool.data(), machine.data(), file.data(), command.data(), camera.data(), nullptr};
  winsize size{};
  size.ws_row = 30;
  // Forty columns from the start, so the first page is already drawn narrow and no wide version of
  // it can be among the collected lines.
  size.ws_col = 40;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  auto send = [&](const char* keys) {
    ASSERT_EQ(::write(master, keys, std::strlen(keys)), ssize_t(std::strlen(keys)));
  };
  std::string screen;
  // Waits for the key hint instead of a control's name, so that the Contrast row is in the
  // collected text when it is examined next.
  EXPECT_TRUE(readUntil(master, &screen, "q close")) << screen;
  bool contrastShown = false;  // with its value, which a narrow bar must leave room for
  for (const auto& line : visibleLines(screen))
    contrastShown = contrastShown || (line.find("Contrast") != std::string::npos &&
                                      line.find(" 32") != std::string::npos);
  EXPECT_TRUE(contrastShown) << screen;
  send("\t");
  EXPECT_TRUE(readUntil(master, &screen, "Exposure")) << screen;
  // The collected text holds everything since the start, so this one pass checks both pages drawn
  // so far against the 40 columns.
  for (const auto& line : visibleLines(screen)) EXPECT_LE(line.size(), 40u) << line;
  // This also prepares the resize check below. The wait there searches the same collected text, so
  // it shows a redraw only because the detail is known to be absent now.
  EXPECT_EQ(screen.find("default -6"), std::string::npos) << "details need a wider terminal";
  send("a");
  // Exposure starts in automatic mode in the description (flags 1), so the first press has to lead
  // to manual.
  EXPECT_TRUE(readUntil(master, &screen, "Exposure set to manual.")) << screen;
  size.ws_col = 120;
  // Setting a new size on the master makes the kernel send SIGWINCH to the foreground process of
  // the terminal. No key is sent here, so the redraw must come from that signal or from the tool
  // noticing the new size.
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  EXPECT_TRUE(readUntil(master, &screen, "default -6")) << "no redraw after the resize";
  send("q");
  EXPECT_TRUE(readUntil(master, &screen, "Exposure: auto -> manual")) << screen;
  drain(master, &screen);
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
}

// ---- Help
// ----------------------------------------------------------------------------------------

// The words of an example line as a shell splits them (double quotes group), and the file that
// "> FILE" sends standard output to.
std::vector<std::string> splitExample(const std::string& line, std::string* redirect) {
  std::vector<std::string> words;
  std::string word;
  // The second flag records that a word has begun, which the text alone cannot tell: a pair of
  // quotes with nothing between them is an empty word, while a run of spaces produces none.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // The last word has no space after it to complete it, so it is added here.
  if (any) words.push_back(word);
  // Stops one short of the end because a ">" needs a file name after it. Once one is found, the
  // sign and everything from there on leave the argument list.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == ">") {
      *redirect = words[i + 1];
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
  }
  return words;
}

// Every example that every --help shows runs as shown and succeeds (in a directory of its own,
// since examples write files). `properties` runs on a pseudo-terminal and is closed with q.
TEST_F(ZulcamTest, EveryHelpExampleRunsAndSucceeds) {
  const std::vector<std::vector<std::string>> helps = {{},
                                                       {"list"},
                                                       {"monitor"},
                                                       {"preview"},
                                                       {"info"},
                                                       {"get"},
                                                       {"set"},
                                                       {"capture"},
                                                       {"dump"},
                                                       {"properties"},
                                                       {"vendor"},
                                                       {"vendor", "init"},
                                                       {"vendor", "privacy"},
                                                       {"vendor", "status"}};
  const fs::path work = dir_ / "examples";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  size_t ran = 0;
  for (const auto& help : helps) {
    std::vector<std::string> args = help;
    args.push_back("--help");
    const RunResult shown = runZulcam(args);
    ASSERT_EQ(shown.status, 0) << describe(shown);
    std::istringstream text(shown.out);
    bool inExamples = false;
    size_t examples = 0;
    for (std::string line; std::getline(text, line);) {
      if (line == "Examples:" || line == "Example:") {
        inExamples = true;
        continue;
      }
      if (!inExamples || line.rfind("  zulcam ", 0) != 0) {
        inExamples = inExamples && !line.empty();
        continue;
      }
      ++examples;
      std::string redirect;
      std::vector<std::string> words = splitExample(line.substr(9), &redirect);
      SCOPED_TRACE(line);
      if (std::find(words.begin(), words.end(), "properties") != words.end()) {
        // The pages need a terminal: open them and close them at once.
        std::string tool = ZULCAM_PATH;
        std::vector<char*> argv = {tool.data()};
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        winsize size{};
        size.ws_row = 30;
        size.ws_col = 100;
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          execv(argv[0], argv.data());
          _exit(127);
        }
        std::string screen;
        EXPECT_TRUE(readUntil(master, &screen, "Brightness")) << screen;
        ASSERT_EQ(::write(master, "q", 1), 1);
        drain(master, &screen);
        close(master);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
      } else if (std::find(words.begin(), words.end(), "preview") != words.end()) {
        // The window needs a display: a virtual one, where the machine has Xvfb.
        const zul::test::VirtualDisplay display;
        if (display.name().empty()) continue;
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        const RunResult run = runZulcam(words);
        unsetenv("DISPLAY");
        unsetenv("SDL_RENDER_DRIVER");
        EXPECT_EQ(run.status, 0) << describe(run);
      } else {
        const RunResult run = runZulcam(words);
        EXPECT_EQ(run.status, 0) << describe(run);
        if (!redirect.empty()) std::ofstream(redirect, std::ios::binary) << run.out;
      }
      ++ran;
    }
    EXPECT_GT(examples, 0u) << "zulcam " << (help.empty() ? "" : help[0])
                            << " --help shows no example";
  }
  fs::current_path(before);
  EXPECT_GT(ran, 10u);
}

}  // namespace
