// zulcam: the command-line tool that drives libzulcamera through its public interfaces, as a host
// would: cameras, controls, formats, frames and trace events. This file holds the global options
// and runs the command the line names; each command's own options live in its cmd_*.cpp.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include "commands.h"
#include "errors.h"
#include "text.h"

#ifndef ZULCAM_VERSION
#define ZULCAM_VERSION "unknown"
#endif
#ifndef ZULCAM_DOC_DIR
#define ZULCAM_DOC_DIR "share/doc/zulcamera"
#endif
#ifndef ZULCAM_SOURCE_README
#define ZULCAM_SOURCE_README "README.md"
#endif

namespace {

using namespace zulcam;

constexpr const char* kTraceLevels[] = {"critical", "error", "warning", "information", "verbose"};

// The README to point to: the installed one beside this zulcam (PREFIX/bin/zulcam), else the
// source tree's, which a build tree's zulcam was built from.
std::string readmePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto installed = self.parent_path().parent_path() / ZULCAM_DOC_DIR / "README.md";
    if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
  }
  return ZULCAM_SOURCE_README;
}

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

const CommandEntry* findCommand(const std::string& word) {
  for (const CommandEntry& entry : allCommands())
    if (word == entry.name) return &entry;
  return nullptr;
}

// The message for a first word that is no command, with the nearest command suggested.
std::string notACommand(const std::string& word) {
  std::string commands;
  const char* nearest = nullptr;
  size_t best = 3;  // suggest only a near miss
  for (const CommandEntry& entry : allCommands()) {
    commands += (commands.empty() ? "" : ", ") + std::string(entry.name);
    if (const size_t d = editDistance(word, entry.name); d < best) best = d, nearest = entry.name;
  }
  std::string usage = "'" + word + "' is not a command";
  if (word == "help")
    usage += "; zulcam --help shows the help";
  else if (nearest)
    usage += "; did you mean '" + std::string(nearest) + "'?";
  return usage + " (commands: " + commands + ")";
}

// Before the parse: "--trace LEVEL" reads as "--trace=LEVEL" (the flag's value otherwise needs
// '='). Returns the arguments to parse and sets *command to the command they name (null when
// none), or sets *usage to the message of a first word that is no command.
std::vector<std::string> prepareArguments(int argc, char** argv, const CommandEntry** command,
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
    *command = findCommand(arg);
    if (!*command) *usage = notACommand(arg);
    break;
  }
  return args;
}

struct GlobalArguments {
  std::string machine;
  std::string traceRequest;
  std::string traceFormat = "text";
  std::string traceFile;
  bool quiet = false;
  bool json = false;
  bool checkLiveObjects = false;
  CLI::Option* trace = nullptr;
};

std::string jsonCommands() {
  std::vector<std::string> names;
  for (const CommandEntry& entry : allCommands())
    if (entry.json) names.emplace_back(entry.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

void addGlobalOptions(CLI::App& app, GlobalArguments* g) {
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
      "Exit status: 0 success, 1 a failure of the library or the camera, 2 bad usage; a capture\n"
      "cut short by Ctrl-C or SIGTERM 130 or 143. More: man zulcam, " +
      readmePath());
  app.add_option("--machine", g->machine,
                 "Machine description (JSON file) to list cameras from, or 'virtual' for the "
                 "built-in one. Without it the platform's own choice applies.")
      ->type_name("FILE|virtual");
  g->trace = app.add_flag("--trace", g->traceRequest,
                          "Print the library's trace events on standard error. LEVEL: a number or "
                          "critical|error|warning|information|verbose (default verbose); KEYWORDS: "
                          "the match-any keyword mask (default all). Give a value with '=': "
                          "--trace=error")
                 ->type_name("[=LEVEL[:KEYWORDS]]");
  app.add_option("--trace-format", g->traceFormat,
                 "How trace events are printed: one line of text, or one JSON object per line")
      ->check(CLI::IsMember({"text", "json"}))
      ->type_name("text|json");
  app.add_option("--trace-file", g->traceFile,
                 "Write the trace events to FILE instead of standard error (implies --trace)")
      ->type_name("FILE");
  app.add_flag("--quiet", g->quiet, "Print only what was asked for and errors");
  app.add_flag(
      "--json", g->json,
      jsonCommands() + ": print one JSON document (keys in README.md, named in man zulcam)");
  app.add_flag("--check-live-objects-for-testing", g->checkLiveObjects,
               "Fail when platform objects are still alive at exit")
      ->group("");
}

// The global options as the commands see them; a usage error's text in *usage.
Context makeContext(const GlobalArguments& g, std::string* usage) {
  Context context;
  context.options.quiet = g.quiet;
  context.options.json = g.json;
  context.options.traceFormat = g.traceFormat == "json" ? TraceFormat::Json : TraceFormat::Text;
  if (g.trace->count() > 0 || !g.traceFile.empty()) {
    // A bare --trace reads as "true": the default level and keywords.
    context.options.trace = parseTraceRequest(g.traceRequest == "true" ? "" : g.traceRequest);
    if (!context.options.trace)
      *usage = "--trace: '" + g.traceRequest + "' is not LEVEL[:KEYWORDS]";
  }
  return context;
}

// Loads --machine, or ZULCAM_MACHINE; a description that cannot be loaded is a usage error, told
// as one for the variable too rather than left to list no camera.
int loadMachine(const std::string& option) {
  const char* fromEnvironment = std::getenv("ZULCAM_MACHINE");
  const bool environmentMachine = option.empty() && fromEnvironment && *fromEnvironment;
  if (option.empty() && !environmentMachine) return kExitOk;
  const std::string machine = environmentMachine ? fromEnvironment : option;
  char error[512] = {};
  const HRESULT hr = PlatformLoadMachineFile(machine.c_str(), error, sizeof error);
  if (SUCCEEDED(hr)) return kExitOk;
  const std::string why = error[0] ? std::string(error) : describeHresult(hr);
  return reportError(std::string(environmentMachine ? "ZULCAM_MACHINE: " : "") +
                         "cannot load the machine description: " + why,
                     kExitUsage);
}

// Runs the command with COM initialised on this thread, as a host's thread must, and the trace
// session the options ask for.
int runWithTrace(Command& command, const Context& context, const std::string& traceFile) {
  const HRESULT coInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(coInit)) return reportFailure("CoInitializeEx", coInit);
  int status = kExitOk;
  {
    // The file outlives the session, which writes to it until it stops.
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        traceFile.empty() ? nullptr : std::fopen(traceFile.c_str(), "w"), &std::fclose);
    TraceSession trace;
    if (!traceFile.empty() && !file) {
      status = reportError("--trace-file: cannot create " + traceFile + ": " + std::strerror(errno),
                           kExitUsage);
    } else if (context.options.trace) {
      const ULONG traceStatus = trace.start(*context.options.trace, context.options.traceFormat,
                                            file ? file.get() : stderr, nullptr);
      if (traceStatus != ERROR_SUCCESS)
        status = reportFailure("StartTraceSession", HRESULT_FROM_WIN32(traceStatus));
    }
    if (status == kExitOk) status = command.run(context);
    std::fflush(stdout);
  }
  CoUninitialize();
  return status;
}

// Whether the platform's objects are back to `atStart`. The media framework's delivery threads
// let go of a sample just after the callback they delivered it to has returned, which may be after
// StopCapture; they get a moment.
bool liveObjectsBackTo(ULONG atStart) {
  ULONG atEnd = PlatformLiveObjects();
  for (int i = 0; i < 200 && atEnd != atStart; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    atEnd = PlatformLiveObjects();
  }
  if (atEnd == atStart) return true;
  std::fprintf(stderr, "zulcam: %u platform objects alive at exit, %u at start\n",
               static_cast<unsigned>(atEnd), static_cast<unsigned>(atStart));
  return false;
}

int run(int argc, char** argv) {
  const CommandEntry* named = nullptr;
  std::string usage;
  std::vector<std::string> args = prepareArguments(argc, argv, &named, &usage);
  if (!usage.empty()) return reportError(usage, kExitUsage);

  CLI::App app{
      "zulcam shows the cameras that libzulcamera sees: their identity, controls, formats and "
      "frames, and the library's trace events.",
      "zulcam"};
  GlobalArguments global;
  addGlobalOptions(app, &global);
  // Every command is listed, but only the named one gets its options.
  std::unique_ptr<Command> command;
  CLI::App* commandLine = nullptr;
  for (const CommandEntry& entry : allCommands()) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
    if (&entry != named) continue;
    command = entry.make();
    command->addOptions(*sub);
    commandLine = sub;
  }

  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::fprintf(stderr, "zulcam: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  }
  if (!command || !commandLine->parsed()) return reportError("name a command", kExitUsage);

  Context context = makeContext(global, &usage);
  if (global.json && !named->json) usage = "--json applies to " + jsonCommands();
  if (usage.empty()) {
    usage = command->checkUsage();
    if (!usage.empty()) usage = std::string(named->name) + ": " + usage;
  }
  if (!usage.empty()) return reportError(usage, kExitUsage);

  const ULONG liveAtStart = PlatformLiveObjects();
  if (int status = loadMachine(global.machine); status != kExitOk) return status;
  int status = runWithTrace(*command, context, global.traceFile);
  if (global.checkLiveObjects && !liveObjectsBackTo(liveAtStart) && status == kExitOk)
    status = kExitFailure;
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
