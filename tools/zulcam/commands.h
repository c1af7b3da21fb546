// The commands of zulcam: what they share (the global options, the run context) and the shape of
// each: its own arguments, options and help, and what it runs. Each lives in its own cmd_*.cpp.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "trace_printer.h"

namespace CLI {
class App;
}

namespace zulcam {

struct GlobalOptions {
  std::optional<TraceRequest> trace;  // --trace given
  TraceFormat traceFormat = TraceFormat::Text;
  bool quiet = false;
  bool json = false;  // --json: the commands that take it print JSON
};

// What every command works with: where its report goes and the global options.
struct Context {
  GlobalOptions options;
  FILE* out = stdout;
  FILE* err = stderr;
};

class Command {
 public:
  virtual ~Command() = default;
  // Adds the command's arguments, options and examples to its part of the command line. Called
  // for the command the line names only: building every command's options is most of the start.
  virtual void addOptions(CLI::App& command) = 0;
  // After the parse: what is wrong with the values given (a usage error), or empty.
  virtual std::string checkUsage() { return {}; }
  virtual int run(const Context& context) = 0;
};

struct CommandEntry {
  const char* name;
  const char* summary;  // one line, for zulcam --help
  bool json;            // whether --json applies
  std::unique_ptr<Command> (*make)();
};

// Every command, in the order zulcam --help lists them.
std::span<const CommandEntry> allCommands();

std::unique_ptr<Command> makeListCommand();
std::unique_ptr<Command> makeMonitorCommand();
std::unique_ptr<Command> makeInfoCommand();
std::unique_ptr<Command> makeGetCommand();
std::unique_ptr<Command> makeSetCommand();
std::unique_ptr<Command> makeCaptureCommand();
std::unique_ptr<Command> makePreviewCommand();
std::unique_ptr<Command> makePropertiesCommand();
std::unique_ptr<Command> makeDumpCommand();
std::unique_ptr<Command> makeVendorCommand();

}  // namespace zulcam
