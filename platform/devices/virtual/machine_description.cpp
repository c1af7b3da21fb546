// Machine description parser: JSON (nlohmann) into MachineDescription, refusing anything unknown.
#include "devices/virtual/machine_description.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <new>
#include <set>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include <zulplatform/mf.h>

#include "formats/pixel_formats.h"
#include "kernel/utf.h"

namespace zul::platform {
namespace {

using Json = nlohmann::json;

// Largest frame side a description may give. Frames are rendered into a small pool of buffers at
// stream start, so the bound keeps a typing slip from asking for gigabytes.
constexpr std::int64_t kMaxFrameSide = 16384;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits in either case, nothing around it.
std::optional<GUID> guidFromText(std::string_view text) {
  constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != kShape.size()) return std::nullopt;
  BYTE bytes[16];
  int count = 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != 'X') {
      if (text[i] != kShape[i]) return std::nullopt;
      continue;
    }
    const int high = hexDigit(text[i]);
    const int low = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0 || kShape[i + 1] != 'X') return std::nullopt;
    bytes[count++] = static_cast<BYTE>(high * 16 + low);
    ++i;
  }
  GUID guid{};
  guid.Data1 =
      (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
  guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

// ---- Errors -------------------------------------------------------------------------------------

// Thrown inside the parser only; parseMachineDescription turns it into its message.
struct DescriptionError {
  std::string message;
};

std::string pointerSegment(std::string_view key) {
  std::string out = "/";
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Tracks where the parser is (as a JSON pointer) and refuses a key that an object repeats: the
// JSON library would silently keep the last one.
class PathTracker {
 public:
  bool onEvent(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        frames_.emplace_back().array = false;
        break;
      case Json::parse_event_t::array_start:
        frames_.emplace_back().array = true;
        break;
      case Json::parse_event_t::key:
        if (!frames_.empty()) {
          Frame& frame = frames_.back();
          frame.key = parsed.is_string() ? parsed.get<std::string>() : std::string();
          frame.hasKey = true;
          if (!frame.keys.insert(frame.key).second && duplicate_.empty()) {
            duplicate_ = pointer();
            duplicateKey_ = frame.key;
          }
        }
        break;
      case Json::parse_event_t::value:
        elementDone();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        elementDone();
        break;
    }
    return true;
  }

  // Where the parser is now: the array element or the last key read.
  std::string pointer() const {
    std::string out;
    for (const Frame& frame : frames_) {
      if (frame.array) {
        out += "/" + std::to_string(frame.index);
      } else if (frame.hasKey) {
        out += pointerSegment(frame.key);
      }
    }
    return out;
  }
  const std::string& duplicate() const { return duplicate_; }
  const std::string& duplicateKey() const { return duplicateKey_; }

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;
    bool hasKey = false;
    std::string key;
    std::set<std::string> keys;
  };
  void elementDone() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  std::vector<Frame> frames_;
  std::string duplicate_;
  std::string duplicateKey_;
};

// Line and column (both from 1) of the byte at `offset`.
std::pair<size_t, size_t> lineAndColumn(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return {line, offset - lineStart + 1};
}

// The library's message without its "[json.exception...] parse error at line L, column C: "
// prefix, whose position is given separately.
std::string syntaxMessage(const char* what) {
  std::string_view message(what);
  if (size_t at = message.find("column "); at != std::string_view::npos) {
    if (size_t colon = message.find(": ", at); colon != std::string_view::npos)
      return std::string(message.substr(colon + 2));
  }
  if (size_t bracket = message.find("] "); bracket != std::string_view::npos)
    return std::string(message.substr(bracket + 2));
  return std::string(message);
}

// ---- The walk over the parsed document ----------------------------------------------------------

std::string typeName(const Json& value) {
  if (value.is_number_integer()) return "an integer";
  if (value.is_number_float()) return "a number with a fraction";
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return value.type_name();
  }
}

// One value of the document with its JSON pointer, for messages that say where and which key.
class Node {
 public:
  Node(const Json& value, std::string pointer, std::string key, std::string_view origin)
      : value_(value), pointer_(std::move(pointer)), key_(std::move(key)), origin_(origin) {}

  const Json& json() const { return value_; }
  const std::string& key() const { return key_; }

  [[noreturn]] void fail(const std::string& message) const {
    throw DescriptionError{std::string(origin_) + ": " + (pointer_.empty() ? "/" : pointer_) +
                           ": " + message};
  }
  // A message that starts with the key in quotes: `"width" must be ...`.
  [[noreturn]] void failKey(const std::string& message) const {
    fail(key_.empty() ? "the description " + message : "\"" + key_ + "\" " + message);
  }

  bool has(const char* key) const { return value_.contains(key); }
  Node child(const char* key) const {
    return Node(value_.at(key), pointer_ + pointerSegment(key), key, origin_);
  }
  Node element(size_t index) const {
    return Node(value_.at(index), pointer_ + "/" + std::to_string(index), key_, origin_);
  }

  void requireObject(std::initializer_list<std::string_view> known) const {
    requireObject(std::span<const std::string_view>(known.begin(), known.size()));
  }
  void requireObject(std::span<const std::string_view> known) const {
    if (!value_.is_object()) failKey("must be an object, not " + typeName(value_));
    for (const auto& item : value_.items()) {
      bool found = false;
      for (std::string_view k : known) found = found || item.key() == k;
      if (found) continue;
      std::string list;
      for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      Node(item.value(), pointer_ + pointerSegment(item.key()), item.key(), origin_)
          .fail("unknown key \"" + item.key() + "\" (known here: " + list + ")");
    }
  }
  size_t requireArray() const {
    if (!value_.is_array()) failKey("must be an array, not " + typeName(value_));
    return value_.size();
  }
  std::string string() const {
    if (!value_.is_string()) failKey("must be a string, not " + typeName(value_));
    std::string text = value_.get<std::string>();
    // Names reach C strings and UTF-16 buffers, where a NUL would cut them short.
    if (text.find('\0') != std::string::npos) failKey("must not contain a NUL character");
    return text;
  }
  std::string nonEmptyString() const {
    std::string text = string();
    if (text.empty()) failKey("must not be empty");
    return text;
  }
  // The string as UTF-16, refused unless it is well-formed UTF-8.
  std::u16string wideString() const { return toWide(string()); }
  std::u16string nonEmptyWideString() const { return toWide(nonEmptyString()); }
  bool boolean() const {
    if (!value_.is_boolean()) failKey("must be true or false, not " + typeName(value_));
    return value_.get<bool>();
  }
  std::int64_t integer(std::int64_t min, std::int64_t max) const {
    if (!value_.is_number_integer()) failKey("must be an integer, not " + typeName(value_));
    if (value_.is_number_unsigned() &&
        value_.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
      failKey("must be from " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
              std::to_string(value_.get<std::uint64_t>()));
    }
    const auto number = value_.get<std::int64_t>();
    if (number < min || number > max) {
      failKey("must be from " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
              std::to_string(number));
    }
    return number;
  }
  // [numerator, denominator], both from 1 to the largest UINT32.
  std::pair<UINT32, UINT32> ratio() const {
    if (!value_.is_array() || value_.size() != 2)
      failKey("must be an array of two integers [numerator, denominator]");
    const auto limit = std::int64_t{std::numeric_limits<UINT32>::max()};
    return {static_cast<UINT32>(element(0).integer(1, limit)),
            static_cast<UINT32>(element(1).integer(1, limit))};
  }

 private:
  std::u16string toWide(const std::string& text) const {
    auto wide = utf8ToUtf16(text);
    if (!wide) failKey("must be well-formed UTF-8");
    return std::move(*wide);
  }

  const Json& value_;
  std::string pointer_;
  std::string key_;
  std::string_view origin_;
};

constexpr LONG kLongMin = std::numeric_limits<LONG>::min();
constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

Control readControl(const Node& node) {
  node.requireObject({"min", "max", "step", "default", "value", "flags", "caps"});
  if (!node.has("min")) node.failKey("needs \"min\"");
  if (!node.has("max")) node.failKey("needs \"max\"");
  Control control;
  control.min = static_cast<LONG>(node.child("min").integer(kLongMin, kLongMax));
  control.max = static_cast<LONG>(node.child("max").integer(control.min, kLongMax));
  control.step = node.has("step") ? static_cast<LONG>(node.child("step").integer(1, kLongMax)) : 1;
  control.defaultValue =
      node.has("default")
          ? static_cast<LONG>(node.child("default").integer(control.min, control.max))
          : control.min;
  control.value = node.has("value")
                      ? static_cast<LONG>(node.child("value").integer(control.min, control.max))
                      : control.defaultValue;
  control.caps = node.has("caps") ? static_cast<LONG>(node.child("caps").integer(0, kLongMax)) : 2;
  control.flags = node.has("flags") ? static_cast<LONG>(node.child("flags").integer(0, kLongMax))
                                    : (control.caps & 2 ? 2 : control.caps);
  return control;
}

Flash readFlash(const Node& node) {
  node.requireObject({"mode", "caps"});
  Flash flash;
  flash.mode = node.has("mode") ? static_cast<ULONG>(node.child("mode").integer(0, 2)) : 0;
  flash.caps = node.has("caps") ? static_cast<ULONG>(node.child("caps").integer(0, 3)) : 2;
  return flash;
}

NativeFormat readFormat(const Node& node) {
  node.requireObject({"subtype", "width", "height", "fps", "par", "stride"});
  if (!node.has("subtype")) node.fail("a format needs \"subtype\"");
  NativeFormat format;
  const Node subtype = node.child("subtype");
  const std::string name = subtype.nonEmptyString();
  if (name.front() == '{') {
    const auto guid = guidFromText(name);
    if (!guid)
      subtype.failKey("\"" + name +
                      "\" is not a GUID of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
    if (IsEqualGUID(*guid, GUID_NULL)) subtype.failKey("must not be the all-zero GUID");
    format.subtype = *guid;
  } else {
    const auto guid = subtypeFromName(name);
    if (!guid) subtype.failKey("names no known video subtype: \"" + name + "\"");
    format.subtype = *guid;
  }
  if (node.has("width") != node.has("height"))
    node.fail(node.has("width") ? "\"width\" needs \"height\"" : "\"height\" needs \"width\"");
  if (node.has("width")) {
    format.width = static_cast<UINT32>(node.child("width").integer(1, kMaxFrameSide));
    format.height = static_cast<UINT32>(node.child("height").integer(1, kMaxFrameSide));
    // Refused here rather than at the first capture: pairs of pixels (and of rows, for 4:2:0)
    // share their chroma.
    const EvenSides even = evenSidesOf(format.subtype);
    if (even.width && *format.width % 2 != 0)
      node.child("width").failKey("must be even for " + name +
                                  " (pairs of pixels share chroma), not " +
                                  std::to_string(*format.width));
    if (even.height && *format.height % 2 != 0)
      node.child("height").failKey("must be even for " + name +
                                   " (pairs of rows share chroma), not " +
                                   std::to_string(*format.height));
  }
  if (node.has("fps")) {
    const auto [num, den] = node.child("fps").ratio();
    format.fpsNumerator = num;
    format.fpsDenominator = den;
  }
  if (node.has("par")) {
    const auto [num, den] = node.child("par").ratio();
    format.parNumerator = num;
    format.parDenominator = den;
  }
  if (node.has("stride"))
    // Not kLongMin: its magnitude, the bytes of a bottom-up row, does not fit a LONG.
    format.stride = static_cast<LONG>(node.child("stride").integer(kLongMin + 1, kLongMax));
  return format;
}

Pattern readPattern(const Node& node) {
  const std::string text = node.string();
  Pattern pattern;
  if (text == "bars") return pattern;
  int digits[6];
  bool ok = text.size() == 7 && text[0] == '#';
  for (int i = 0; ok && i < 6; ++i) ok = (digits[i] = hexDigit(text[1 + i])) >= 0;
  if (!ok) node.failKey("must be \"bars\" or a colour \"#RRGGBB\", not \"" + text + "\"");
  pattern.bars = false;
  pattern.red = static_cast<BYTE>(digits[0] * 16 + digits[1]);
  pattern.green = static_cast<BYTE>(digits[2] * 16 + digits[3]);
  pattern.blue = static_cast<BYTE>(digits[4] * 16 + digits[5]);
  return pattern;
}

// A device path of the shape the device enumerator reports for a USB camera, unique per index.
std::u16string generatedDevicePath(size_t index) {
  char text[128];
  std::snprintf(text, sizeof text,
                "\\\\?\\usb#vid_5a55&pid_%04zx&mi_00#zul&0&%04zx#"
                "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
                index & 0xFFFF, index & 0xFFFF);
  return utf8ToUtf16Lossy(text);  // ASCII
}

std::optional<std::u16string> optionalString(const Node& node) {
  if (node.json().is_null()) return std::nullopt;
  return node.wideString();
}

VirtualCameraDescription readCamera(const Node& node, size_t index) {
  node.requireObject({"name", "devicePath", "symbolicLink", "manufacturer", "listedIn",
                      "interfaces", "controls", "formats", "pattern", "paced", "unplug", "plugIn"});
  if (!node.has("name")) node.fail("a camera needs \"name\"");
  VirtualCameraDescription camera;
  CameraIdentity& id = camera.identity;
  id.friendlyName = node.child("name").nonEmptyWideString();
  if (node.has("devicePath")) {
    const Node path = node.child("devicePath");
    id.devicePath = path.json().is_null() ? std::nullopt : std::optional(path.nonEmptyWideString());
  } else {
    id.devicePath = generatedDevicePath(index);
  }
  if (node.has("symbolicLink")) {
    id.symbolicLink = node.child("symbolicLink").nonEmptyWideString();
  } else {
    id.symbolicLink = id.devicePath ? *id.devicePath : generatedDevicePath(index);
  }
  if (node.has("manufacturer")) id.manufacturer = optionalString(node.child("manufacturer"));
  if (node.has("listedIn")) {
    const Node listed = node.child("listedIn");
    id.listedIn = 0;
    for (size_t i = 0, n = listed.requireArray(); i < n; ++i) {
      const Node entry = listed.element(i);
      const std::string where = entry.string();
      unsigned bit = 0;
      if (where == "directshow") bit = kListedInDirectShow;
      if (where == "mediafoundation") bit = kListedInMediaFoundation;
      if (where == "setupapi") bit = kListedInSetupApi;
      if (bit == 0)
        entry.fail("\"" + where + "\" is no listing (directshow, mediafoundation, setupapi)");
      if (id.listedIn & bit) entry.fail("\"" + where + "\" is given twice");
      id.listedIn |= bit;
    }
  }
  if (node.has("interfaces")) {
    const Node interfaces = node.child("interfaces");
    interfaces.requireObject(
        {"cameraControl", "videoProcAmp", "ksControl", "streamConfig", "propertyPages"});
    const auto flag = [&](const char* key, bool* out) {
      if (interfaces.has(key)) *out = interfaces.child(key).boolean();
    };
    flag("cameraControl", &camera.interfaces.cameraControl);
    flag("videoProcAmp", &camera.interfaces.videoProcAmp);
    flag("ksControl", &camera.interfaces.ksControl);
    flag("streamConfig", &camera.interfaces.streamConfig);
    flag("propertyPages", &camera.interfaces.propertyPages);
  }
  if (node.has("controls")) {
    const Node controls = node.child("controls");
    std::array<std::string_view, kControlCount + 1> keys;
    for (const ControlInfo& row : kControls) keys[static_cast<size_t>(row.id)] = row.jsonKey;
    keys.back() = kFlash.jsonKey;
    controls.requireObject(keys);
    for (const ControlInfo& row : kControls)
      if (controls.has(row.jsonKey.data()))
        camera.controls[static_cast<size_t>(row.id)] =
            readControl(controls.child(row.jsonKey.data()));
    if (controls.has(kFlash.jsonKey.data()))
      camera.flash = readFlash(controls.child(kFlash.jsonKey.data()));
  }
  if (node.has("formats")) {
    const Node formats = node.child("formats");
    for (size_t i = 0, n = formats.requireArray(); i < n; ++i)
      camera.formats.push_back(readFormat(formats.element(i)));
  }
  if (node.has("pattern")) camera.pattern = readPattern(node.child("pattern"));
  if (node.has("paced")) camera.paced = node.child("paced").boolean();
  if (node.has("plugIn")) {
    const Node plugIn = node.child("plugIn");
    plugIn.requireObject({"ms"});
    if (!plugIn.has("ms")) plugIn.fail("\"plugIn\" needs \"ms\"");
    camera.plugInAfter = std::chrono::milliseconds(plugIn.child("ms").integer(0, kLongMax));
  }
  if (node.has("unplug")) {
    const Node unplug = node.child("unplug");
    unplug.requireObject({"frame", "ms"});
    if (unplug.has("frame") == unplug.has("ms"))
      unplug.fail("\"unplug\" needs one of \"frame\" and \"ms\"");
    if (unplug.has("frame"))
      camera.unplugAtFrame = static_cast<UINT64>(unplug.child("frame").integer(0, kLongMax));
    else
      camera.unplugAfter = std::chrono::milliseconds(unplug.child("ms").integer(0, kLongMax));
  }
  return camera;
}

OtherDevice readDevice(const Node& node) {
  node.requireObject({"name", "manufacturer"});
  if (!node.has("name")) node.fail("a device needs \"name\"");
  OtherDevice device;
  device.friendlyName = node.child("name").nonEmptyWideString();
  if (node.has("manufacturer")) device.manufacturer = optionalString(node.child("manufacturer"));
  return device;
}

// "0x80070005" (1 to 8 hex digits), a decimal text, or a JSON integer; as 32 bits.
HRESULT readHresult(const Node& node) {
  std::int64_t value = 0;
  if (node.json().is_number_integer()) {
    value = node.integer(kLongMin, std::numeric_limits<UINT32>::max());
  } else {
    const std::string text = node.string();
    bool ok = !text.empty();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      ok = text.size() <= 10;
      for (size_t i = 2; ok && i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        ok = digit >= 0;
        value = value * 16 + digit;
      }
    } else {
      const bool negative = !text.empty() && text[0] == '-';
      const size_t first = negative ? 1 : 0;
      ok = text.size() > first && text.size() - first <= 10;
      for (size_t i = first; ok && i < text.size(); ++i) {
        ok = text[i] >= '0' && text[i] <= '9';
        value = value * 10 + (text[i] - '0');
      }
      if (negative) value = -value;
      ok = ok && value >= kLongMin && value <= std::int64_t{std::numeric_limits<UINT32>::max()};
    }
    if (!ok)
      node.failKey("must be an HRESULT such as \"0x80070005\" or a decimal, not \"" + text + "\"");
  }
  const auto hr = static_cast<HRESULT>(static_cast<UINT32>(value));
  // A success code (S_OK, S_FALSE, ...) fails nothing: such a fault point would change nothing.
  if (SUCCEEDED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    node.failKey(std::string("must be a failure HRESULT, not the success code ") + code +
                 ": such a fault point would change nothing");
  }
  return hr;
}

FaultPoint readFault(const Node& node, const MachineDescription& machine) {
  node.requireObject({"call", "hr", "camera", "clsid", "after", "times"});
  if (!node.has("call")) node.fail("a fault point needs \"call\"");
  FaultPoint fault;
  const Node call = node.child("call");
  fault.call = call.nonEmptyString();
  if (!isFaultPointName(fault.call))
    call.failKey("names no fault point: \"" + fault.call + "\" (nearest: \"" +
                 std::string(nearestFaultPointName(fault.call)) + "\")");
  fault.hr = node.has("hr") ? readHresult(node.child("hr")) : E_FAIL;
  if (node.has("camera")) {
    const Node camera = node.child("camera");
    fault.camera = camera.nonEmptyWideString();
    bool known = false;
    for (const auto& c : machine.cameras) known = known || c.identity.friendlyName == fault.camera;
    for (const auto& d : machine.devices) known = known || d.friendlyName == fault.camera;
    if (!known) camera.failKey("names no camera or device of this description");
  }
  if (node.has("clsid")) {
    const Node clsid = node.child("clsid");
    const auto guid = guidFromText(clsid.string());
    if (!guid) clsid.failKey("must be a GUID of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
    fault.hasClsid = true;
    fault.clsid = *guid;
  }
  if (node.has("after"))
    fault.after =
        static_cast<unsigned>(node.child("after").integer(0, std::numeric_limits<UINT32>::max()));
  if (node.has("times"))  // at least 1: no failure at all would change nothing
    fault.times =
        static_cast<int>(node.child("times").integer(1, std::numeric_limits<INT32>::max()));
  return fault;
}

MachineDescription readMachine(const Node& root) {
  root.requireObject({"cameras", "devices", "faults"});
  MachineDescription machine;
  if (root.has("cameras")) {
    const Node cameras = root.child("cameras");
    for (size_t i = 0, n = cameras.requireArray(); i < n; ++i)
      machine.cameras.push_back(readCamera(cameras.element(i), i));
  }
  if (root.has("devices")) {
    const Node devices = root.child("devices");
    for (size_t i = 0, n = devices.requireArray(); i < n; ++i)
      machine.devices.push_back(readDevice(devices.element(i)));
  }
  if (root.has("faults")) {
    const Node faults = root.child("faults");
    for (size_t i = 0, n = faults.requireArray(); i < n; ++i)
      machine.faults.push_back(readFault(faults.element(i), machine));
  }
  return machine;
}

}  // namespace

std::optional<GUID> subtypeFromName(std::string_view name) {
  const PixelFormat* format = formatByName(name);
  if (format == nullptr) return std::nullopt;
  return format->subtype;
}

bool parseMachineDescription(std::string_view text, std::string_view origin,
                             MachineDescription* out, std::string* error) noexcept {
  const auto report = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  try {
    PathTracker tracker;
    Json document;
    try {
      document = Json::parse(
          text.begin(), text.end(),
          [&tracker](int, Json::parse_event_t event, Json& parsed) {
            return tracker.onEvent(event, parsed);
          },
          /*allow_exceptions=*/true, /*ignore_comments=*/true);
    } catch (const Json::parse_error& e) {
      // e.byte counts the characters read, the offending one included.
      const auto [line, column] = lineAndColumn(text, e.byte > 0 ? e.byte - 1 : 0);
      std::string message = std::string(origin) + ":" + std::to_string(line) + ":" +
                            std::to_string(column) + ": " + syntaxMessage(e.what());
      if (const std::string where = tracker.pointer(); !where.empty())
        message += " (in " + where + ")";
      return report(std::move(message));
    }
    if (!tracker.duplicate().empty()) {
      return report(std::string(origin) + ": " + tracker.duplicate() + ": key \"" +
                    tracker.duplicateKey() + "\" is given twice in one object");
    }
    MachineDescription machine = readMachine(Node(document, "", "", origin));
    if (out) *out = std::move(machine);
    return true;
  } catch (const DescriptionError& e) {
    return report(e.message);
  } catch (const std::bad_alloc&) {
    return report(std::string(origin) + ": out of memory while reading the description");
  } catch (const std::exception& e) {
    return report(std::string(origin) + ": " + e.what());
  }
}

}  // namespace zul::platform
