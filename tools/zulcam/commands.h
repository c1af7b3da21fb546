// The commands of zulcam and what they share: global options and the run context.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "image_writer.h"
#include "trace_printer.h"

namespace zulcam {

struct GlobalOptions {
  std::optional<TraceRequest> trace;  // --trace given
  TraceFormat traceFormat = TraceFormat::Text;
  bool quiet = false;
};

// What every command works with: where its report goes and the global options.
struct Context {
  GlobalOptions options;
  FILE* out = stdout;
  FILE* err = stderr;
};

struct CaptureOptions {
  std::string camera;
  std::optional<std::pair<UINT32, UINT32>> size;  // --size WxH
  std::optional<unsigned> frames;                 // --frames N
  std::optional<double> seconds;                  // --seconds S
  std::optional<std::string> output;              // --output PATH
  std::optional<ImageFormat> format;              // --format
};

struct VendorOptions {
  enum class Action { Status, Init, ShowPrivacy, SetPrivacy } action = Action::Status;
  INT_PTR initValue = 0;
  bool privacyOn = false;
};

int runList(const Context& context);
int runInfo(const Context& context, const std::string& camera);
int runGet(const Context& context, const std::string& camera,
           const std::vector<std::string>& controls);
int runSet(const Context& context, const std::string& camera,
           const std::vector<std::string>& assignments);
int runCapture(const Context& context, const CaptureOptions& options);
int runDump(const Context& context);
int runProperties(const Context& context, const std::string& camera);
int runVendor(const Context& context, const VendorOptions& options);

}  // namespace zulcam
