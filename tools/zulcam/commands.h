// The commands of zulcam and what they share: global options and the run context.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cameras.h"
#include "image_writer.h"
#include "trace_printer.h"

namespace zulcam {

struct GlobalOptions {
  std::optional<TraceRequest> trace;  // --trace given
  TraceFormat traceFormat = TraceFormat::Text;
  bool quiet = false;
  bool json = false;  // --json: list, info and get print one JSON document
};

// What every command works with: where its report goes and the global options.
struct Context {
  GlobalOptions options;
  FILE* out = stdout;
  FILE* err = stderr;
};

// Frames per second as numerator and denominator.
using FrameRate = std::pair<UINT32, UINT32>;

struct CaptureOptions {
  CameraChoice camera;
  std::optional<std::pair<UINT32, UINT32>> size;  // --size WxH
  std::string pixelFormat;                        // --pixel-format NAME; empty: the library's
  std::optional<FrameRate> fps;                   // --fps N[/D] or a decimal
  std::string fpsText;                            // as given
  std::optional<unsigned> frames;                 // --frames N
  std::optional<double> seconds;                  // --seconds S
  std::optional<double> timeout;                  // --timeout S
  std::optional<std::string> output;              // --output PATH
  std::optional<ImageFormat> fileFormat;          // --file-format
  bool overwrite = false;                         // -y
  bool neverOverwrite = false;                    // -n
};

// The device's own counts since the stream started, as a sample carries them: frames it dropped
// (gaps in its frame sequence) and buffers it returned corrupted.
struct StreamCounts {
  UINT32 dropped = 0;
  UINT32 corrupted = 0;
};
// Reads the counts that the sample carries; false when it carries none.
bool readStreamCounts(IMFSample* sample, StreamCounts* counts);

struct VendorOptions {
  enum class Action { Status, Init, ShowPrivacy, SetPrivacy } action = Action::Status;
  INT_PTR initValue = 0;
  bool privacyOn = false;
};

int runList(const Context& context);
int runInfo(const Context& context, const CameraChoice& camera);
int runGet(const Context& context, const CameraChoice& camera,
           const std::vector<std::string>& controls);
int runSet(const Context& context, const CameraChoice& camera,
           const std::vector<std::string>& assignments);
int runCapture(const Context& context, const CaptureOptions& options);
int runDump(const Context& context);
int runProperties(const Context& context, const CameraChoice& camera);
int runVendor(const Context& context, const VendorOptions& options);

}  // namespace zulcam
