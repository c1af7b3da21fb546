// The type a capture or preview reads and the options that choose it.
#include "capture_choice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <CLI/CLI.hpp>

#include "formats/pixel_formats.h"

namespace zulcam {

namespace {

bool hasSize(const NativeFormatInfo& format, UINT32 width, UINT32 height) {
  return format.width == width && format.height == height;
}

bool hasRate(const NativeFormatInfo& format, const std::optional<FrameRate>& rate) {
  if (!rate) return true;
  return format.fpsNumerator && format.fpsDenominator &&
         static_cast<UINT64>(*format.fpsNumerator) * rate->second ==
             static_cast<UINT64>(rate->first) * *format.fpsDenominator;
}

// The native type that RGB32 at a size (and rate) is converted from, as the platform's reader
// chooses it: the first uncompressed type that converts, in the device's order, else the first
// compressed one.
std::optional<size_t> rgb32Source(const std::vector<NativeFormatInfo>& formats, UINT32 width,
                                  UINT32 height, const std::optional<FrameRate>& rate) {
  std::optional<size_t> best;
  for (size_t i = 0; i < formats.size(); ++i) {
    const NativeFormatInfo& format = formats[i];
    if (!hasSize(format, width, height) || !hasRate(format, rate) ||
        !zul::platform::canConvertToRgb32(format.subtype))
      continue;
    if (!zul::platform::isCompressedSubtype(format.subtype)) return i;
    if (!best) best = i;
  }
  return best;
}

// The library's rule for a size: the first YUY2 native type of exactly that size, else RGB32
// converted from a native type of that size.
std::optional<TypePlan> libraryPlan(const std::vector<NativeFormatInfo>& formats, UINT32 width,
                                    UINT32 height) {
  TypePlan plan;
  plan.width = width;
  plan.height = height;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (hasSize(formats[i], width, height) && IsEqualGUID(formats[i].subtype, MFVideoFormat_YUY2)) {
      plan.native = i;
      plan.delivered = MFVideoFormat_YUY2;
      return plan;
    }
  }
  const auto source = rgb32Source(formats, width, height, std::nullopt);
  if (!source) return std::nullopt;
  plan.native = *source;
  plan.toRgb32 = true;
  plan.delivered = MFVideoFormat_RGB32;
  return plan;
}

bool isSizedYuy2(const NativeFormatInfo& format) {
  return IsEqualGUID(format.subtype, MFVideoFormat_YUY2) && format.width && format.height;
}

// The default size: the first native type's of the chosen subtype (YUY2 when none is chosen),
// else the first native type's that has one.
std::optional<std::pair<UINT32, UINT32>> defaultSize(const std::vector<NativeFormatInfo>& formats,
                                                     const GUID& subtype) {
  const GUID& preferred = IsEqualGUID(subtype, GUID_NULL) ? MFVideoFormat_YUY2 : subtype;
  for (const auto& format : formats)
    if (IsEqualGUID(format.subtype, preferred) && format.width && format.height)
      return std::pair(*format.width, *format.height);
  for (const auto& format : formats)
    if (format.width && format.height) return std::pair(*format.width, *format.height);
  return std::nullopt;
}

std::string rateText(const NativeFormatInfo& format) {
  if (!format.fpsNumerator || !format.fpsDenominator) return "?";
  return std::to_string(*format.fpsNumerator) + "/" + std::to_string(*format.fpsDenominator);
}

// The native types at `size` that give `subtype` (GUID_NULL: YUY2 as it is, or RGB32 converted,
// as the library's rule would), each as the plan it makes.
std::vector<TypePlan> plansAt(const std::vector<NativeFormatInfo>& formats, const GUID& subtype,
                              std::pair<UINT32, UINT32> size) {
  const bool anySubtype = IsEqualGUID(subtype, GUID_NULL);
  const bool rgb32 = anySubtype || IsEqualGUID(subtype, MFVideoFormat_RGB32);
  const GUID& native = anySubtype ? MFVideoFormat_YUY2 : subtype;
  std::vector<TypePlan> plans;
  for (size_t i = 0; i < formats.size(); ++i) {
    const NativeFormatInfo& format = formats[i];
    if (!hasSize(format, size.first, size.second)) continue;
    if (IsEqualGUID(format.subtype, native))
      plans.push_back({i, false, size.first, size.second, native});
    else if (rgb32 && zul::platform::canConvertToRgb32(format.subtype))
      plans.push_back({i, true, size.first, size.second, MFVideoFormat_RGB32});
  }
  return plans;
}

// How far a type's rate is from the one asked for, as a ratio (rates differ by factors).
double rateDistance(const NativeFormatInfo& format, FrameRate wanted) {
  const double fps = framesPerSecond(format);
  const double asked = static_cast<double>(wanted.first) / wanted.second;
  return fps > 0 ? std::abs(std::log(fps / asked)) : std::numeric_limits<double>::infinity();
}

// The type a capture asks for. Without --pixel-format and --fps the library's rule applies. A
// frame rate takes the types of the nearest rate offered (as V4L2 drivers and ffmpeg do); a pixel
// format alone the fastest type that gives it. Among equals: the native type before a conversion,
// an uncompressed source before a compressed one, then the device's order.
std::optional<TypePlan> choosePlan(const std::vector<NativeFormatInfo>& formats,
                                   const GUID& subtype, std::pair<UINT32, UINT32> size,
                                   const std::optional<FrameRate>& rate) {
  if (IsEqualGUID(subtype, GUID_NULL) && !rate)
    return libraryPlan(formats, size.first, size.second);
  const std::vector<TypePlan> plans = plansAt(formats, subtype, size);
  auto better = [&](const TypePlan& a, const TypePlan& b) {  // a before b
    const NativeFormatInfo &fa = formats[a.native], &fb = formats[b.native];
    if (rate) {
      if (const double da = rateDistance(fa, *rate), db = rateDistance(fb, *rate); da != db)
        return da < db;
    } else if (const double ra = framesPerSecond(fa), rb = framesPerSecond(fb); ra != rb) {
      return ra > rb;
    }
    if (a.toRgb32 != b.toRgb32) return !a.toRgb32;
    const bool ca = zul::platform::isCompressedSubtype(fa.subtype);
    const bool cb = zul::platform::isCompressedSubtype(fb.subtype);
    if (ca != cb) return !ca;
    return a.native < b.native;
  };
  const auto best = std::min_element(plans.begin(), plans.end(), better);
  if (best == plans.end()) return std::nullopt;
  return *best;
}

// The frame sizes of the types that give `subtype`, in the device's order, each once.
std::vector<std::pair<UINT32, UINT32>> sizesGiving(const std::vector<NativeFormatInfo>& formats,
                                                   const GUID& subtype) {
  std::vector<std::pair<UINT32, UINT32>> sizes;
  for (const auto& format : formats) {
    if (!format.width || !format.height) continue;
    const std::pair size(*format.width, *format.height);
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end() &&
        !plansAt(formats, subtype, size).empty())
      sizes.push_back(size);
  }
  return sizes;
}

// Why no type gives `subtype` at `size`: the sizes that do (at most kListedSizes of them) and
// the nearest, or the formats the camera has when none gives the subtype.
std::string noTypeMessage(const std::vector<NativeFormatInfo>& formats, const GUID& subtype,
                          std::pair<UINT32, UINT32> size, const std::string& camera) {
  constexpr size_t kListedSizes = 24;
  const bool anySubtype = IsEqualGUID(subtype, GUID_NULL);
  const std::string name = anySubtype ? "type" : subtypeName(subtype);
  const auto sizes = sizesGiving(formats, subtype);
  if (sizes.empty()) {
    std::vector<std::string> names;
    for (const auto& format : formats)
      if (std::find(names.begin(), names.end(), subtypeName(format.subtype)) == names.end())
        names.push_back(subtypeName(format.subtype));
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    return camera + " offers no " + name + " (its formats: " + (list.empty() ? "none" : list) + ")";
  }
  auto distance = [&](std::pair<UINT32, UINT32> s) {
    return std::abs(std::log(static_cast<double>(s.first) / size.first)) +
           std::abs(std::log(static_cast<double>(s.second) / size.second));
  };
  const auto nearest = *std::min_element(sizes.begin(), sizes.end(),
                                         [&](auto a, auto b) { return distance(a) < distance(b); });
  std::string list;
  for (size_t i = 0; i < sizes.size() && i < kListedSizes; ++i)
    list += (i ? ", " : "") + sizeText(sizes[i].first, sizes[i].second);
  if (sizes.size() > kListedSizes)
    list += " and " + std::to_string(sizes.size() - kListedSizes) + " more";
  return camera + " offers no " + name + " at " + sizeText(size.first, size.second) + "; " +
         (anySubtype ? "sizes" : name + " sizes") + ": " + list +
         " (nearest: " + sizeText(nearest.first, nearest.second) + ")";
}

}  // namespace

std::string sizeText(UINT32 width, UINT32 height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string planText(const TypePlan& plan, const std::vector<NativeFormatInfo>& formats) {
  const NativeFormatInfo& native = formats[plan.native];
  std::string text = subtypeName(plan.delivered) + " " + sizeText(plan.width, plan.height);
  text += plan.toRgb32 ? " (converted from " + subtypeName(native.subtype) : " (native";
  if (native.fpsNumerator && native.fpsDenominator) text += ", " + rateText(native) + " fps";
  return text + ")";
}

PixelLayout layoutOf(const GUID& subtype) {
  if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) return PixelLayout::Yuy2;
  if (IsEqualGUID(subtype, MFVideoFormat_RGB32)) return PixelLayout::Rgb32;
  if (IsEqualGUID(subtype, MFVideoFormat_NV12)) return PixelLayout::Nv12;
  if (IsEqualGUID(subtype, MFVideoFormat_I420) || IsEqualGUID(subtype, MFVideoFormat_IYUV))
    return PixelLayout::I420;
  return PixelLayout::Bytes;
}

double framesPerSecond(const NativeFormatInfo& format) {
  if (!format.fpsNumerator || !format.fpsDenominator || *format.fpsDenominator == 0) return 0;
  return static_cast<double>(*format.fpsNumerator) / *format.fpsDenominator;
}

std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int chooseCapture(const Context& context, const TypeRequest& options, CaptureChoice* choice) {
  CameraEntry& entry = choice->entry;
  if (int status = resolveCamera(options.camera, &entry); status != kExitOk) return status;
  choice->name = inQuotes(toUtf8(entry.name));
  if (!entry.inMediaFoundation)
    return reportError(choice->name +
                       " is listed by DirectShow only; capturing needs the media "
                       "framework's listing");
  // Without a choice of type the capture takes the first YUY2 type that has a size (the default
  // size's, which the library takes too): the scan stops there. When the camera has none, the
  // scan reads every type, as it does for a choice.
  const bool anyType = options.pixelFormat.empty() && !options.size && !options.fps;
  std::vector<NativeFormatInfo>& formats = choice->formats;
  bool inUse = false;
  std::string formatsWhat;
  const HRESULT hr =
      readCameraFormats(entry, &formats, anyType ? &isSizedYuy2 : nullptr, &inUse, &formatsWhat);
  if (FAILED(hr)) return reportFailure(formatsWhat, hr);
  if (inUse) return reportError(choice->name + " is in use by another program");

  GUID subtype = GUID_NULL;
  if (!options.pixelFormat.empty()) {
    for (const auto& row : zul::platform::pixelFormats())
      if (lowercase(std::string(row.name)) == lowercase(options.pixelFormat)) subtype = row.subtype;
    if (IsEqualGUID(subtype, GUID_NULL))
      return reportError("--pixel-format: no format is named '" + options.pixelFormat + "'",
                         kExitUsage);
  }
  const auto size = options.size ? options.size : defaultSize(formats, subtype);
  if (!size || size->first == 0 || size->second == 0)
    return reportError(choice->name + " has no native format with a frame size");
  choice->size = *size;
  const auto plan = choosePlan(formats, subtype, *size, options.fps);
  if (!plan) return reportError(noTypeMessage(formats, subtype, *size, choice->name));
  choice->plan = *plan;
  const NativeFormatInfo& native = formats[plan->native];
  if (options.fps && !hasRate(native, options.fps) && !context.options.quiet)
    std::fprintf(context.err, "--fps %s: taking %s fps, the nearest rate %s offers at %s\n",
                 options.fpsText.c_str(), rateText(native).c_str(), choice->name.c_str(),
                 sizeText(size->first, size->second).c_str());

  // The library finds the camera by name and takes its own type: where that is not this camera
  // or this type, the platform's reader delivers instead.
  const auto libraryChoice = libraryPlan(formats, size->first, size->second);
  if (!entry.firstOfNameInMediaFoundation) {
    choice->readerReason =
        "ICameraMf finds cameras by name and reaches only the first camera named " + choice->name;
  } else if (!libraryChoice || libraryChoice->native != plan->native ||
             libraryChoice->toRgb32 != plan->toRgb32) {
    choice->readerReason = libraryChoice
                               ? "ICameraMf would deliver " + planText(*libraryChoice, formats)
                               : "ICameraMf has no type at " + sizeText(size->first, size->second);
  }
  return kExitOk;
}

void TypeArguments::add(CLI::App& command) {
  camera_.add(command);
  command
      .add_option("--size", size_,
                  "Frame size to ask for (default: the first native size of the pixel format, "
                  "YUY2 when none is chosen, else the first native size)")
      ->type_name("WxH");
  command
      .add_option("--pixel-format", request_.pixelFormat,
                  "The pixel format to deliver, as `info` names it (YUY2, NV12, MJPG, ...): that "
                  "native type, or RGB32 converted from one; the fastest type that gives it, "
                  "unless --fps chooses. Default: the library's choice, YUY2 at the size, else "
                  "RGB32 converted")
      ->type_name("NAME");
  command
      .add_option("--fps", fps_,
                  "The frame rate to ask for (30, 30000/1001, 29.97): the native type of the "
                  "nearest rate offered, which is said when it is not the one asked for")
      ->type_name("N[/D]");
}

std::string TypeArguments::check() {
  if (std::string problem = camera_.check(); !problem.empty()) return problem;
  request_.camera = camera_.choice();
  if (!fps_.empty()) {
    request_.fps = parseRate(fps_);
    request_.fpsText = fps_;
    if (!request_.fps)
      return "--fps: '" + fps_ +
             "' is not N, N/D or a decimal (for example 30, 30000/1001 or 29.97)";
  }
  if (!size_.empty()) {
    request_.size = parseSize(size_);
    if (!request_.size) return "--size: '" + size_ + "' is not WxH (for example 640x480)";
  }
  return {};
}

}  // namespace zulcam
