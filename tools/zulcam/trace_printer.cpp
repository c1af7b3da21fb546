// The trace printer of zulcam: decoding of the provider's five events and their two print forms.
#include "trace_printer.h"

#include <cstring>

#include "errors.h"
#include "json_output.h"
#include "text.h"

namespace zulcam {

namespace {

// {A9DE734B-2187-46A4-A298-2052D21C974A}: the library's provider.
constexpr GUID kLibraryProvider = {
    0xA9DE734B, 0x2187, 0x46A4, {0xA2, 0x98, 0x20, 0x52, 0xD2, 0x1C, 0x97, 0x4A}};

constexpr USHORT kEventString = 107;
constexpr USHORT kEventError = 111;
constexpr USHORT kEventFlags = 117;

const BYTE* itemData(const EVENT_DATA_DESCRIPTOR& item) {
  return reinterpret_cast<const BYTE*>(static_cast<ULONG_PTR>(item.Ptr));
}

// A NUL-terminated 8-bit string of exactly `Size` bytes.
std::string decodeAnsi(const EVENT_DATA_DESCRIPTOR& item, bool* malformed) {
  const BYTE* data = itemData(item);
  if (!data || item.Size == 0) {
    *malformed = true;
    return {};
  }
  size_t n = 0;
  while (n < item.Size && data[n] != 0) ++n;
  if (n != item.Size - 1u) *malformed = true;
  return std::string(reinterpret_cast<const char*>(data), n);
}

// A NUL-terminated UTF-16 string of exactly `Size` bytes (an even number).
std::string decodeUtf16(const EVENT_DATA_DESCRIPTOR& item, bool* malformed) {
  const BYTE* data = itemData(item);
  if (!data || item.Size < 2 || item.Size % 2 != 0) {
    *malformed = true;
    if (!data || item.Size < 2) return {};
  }
  const size_t units = item.Size / 2;
  std::u16string text;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char16_t unit;
    std::memcpy(&unit, data + 2 * i, sizeof unit);  // the item need not be aligned
    if (unit == 0) {
      if (i != units - 1) *malformed = true;
      return toUtf8(text);
    }
    text += unit;
  }
  *malformed = true;  // no terminator
  return toUtf8(text);
}

void appendValue(std::string* line, const TraceEvent& event) {
  const bool hex = event.id == kEventError || event.id == kEventFlags;
  *line += " = " + std::to_string(event.integer);
  if (hex) {
    *line += " (" + hex32(static_cast<ULONG>(event.integer));
    if (event.id == kEventError) {
      const std::string_view name = hresultName(event.integer);
      if (!name.empty()) *line += " " + std::string(name);
    }
    *line += ")";
  }
}

}  // namespace

TraceEvent decodeTraceEvent(const EVENT_DESCRIPTOR& descriptor, ULONG count,
                            const EVENT_DATA_DESCRIPTOR* items) {
  TraceEvent event;
  event.id = descriptor.Id;
  event.level = descriptor.Level;
  if (!items) count = 0;
  if (count < 4 || count > 5) event.malformed = true;
  if (count > 0) event.component = decodeUtf16(items[0], &event.malformed);
  if (count > 1) event.sourceFile = decodeAnsi(items[1], &event.malformed);
  if (count > 2) event.function = decodeAnsi(items[2], &event.malformed);
  if (count > 3) event.message = decodeUtf16(items[3], &event.malformed);
  if (count > 4) {
    const EVENT_DATA_DESCRIPTOR& value = items[4];
    if (event.id == kEventString) {
      event.valueKind = TraceEvent::ValueKind::Text;
      event.text = decodeUtf16(value, &event.malformed);
    } else if (value.Size == sizeof(LONG) && itemData(value)) {
      event.valueKind = TraceEvent::ValueKind::Integer;
      std::memcpy(&event.integer, itemData(value), sizeof(LONG));
    } else {
      event.malformed = true;
    }
  }
  return event;
}

std::string levelName(UCHAR level) {
  switch (level) {
    case TRACE_LEVEL_CRITICAL:
      return "critical";
    case TRACE_LEVEL_ERROR:
      return "error";
    case TRACE_LEVEL_WARNING:
      return "warning";
    case TRACE_LEVEL_INFORMATION:
      return "information";
    case TRACE_LEVEL_VERBOSE:
      return "verbose";
    default:
      return std::to_string(level);
  }
}

std::string formatTraceText(const TraceEvent& event) {
  std::string line = "[" + std::to_string(event.id) + " " + levelName(event.level) + "] " +
                     printable(event.sourceFile) + " " + printable(event.function) + ": " +
                     printable(event.message);
  switch (event.valueKind) {
    case TraceEvent::ValueKind::Text:
      line += " = " + inQuotes(event.text);
      break;
    case TraceEvent::ValueKind::Integer:
      appendValue(&line, event);
      break;
    case TraceEvent::ValueKind::None:
      break;
  }
  if (event.malformed) line += " [malformed event]";
  return line;
}

std::string formatTraceJson(const TraceEvent& event) {
  Json line = {{"event", event.id},
               {"level", event.level},
               {"levelName", levelName(event.level)},
               {"component", event.component},
               {"sourceFile", event.sourceFile},
               {"function", event.function},
               {"message", event.message}};
  if (event.valueKind == TraceEvent::ValueKind::Text) line["value"] = event.text;
  if (event.valueKind == TraceEvent::ValueKind::Integer) {
    line["value"] = event.integer;
    if (event.id == kEventError || event.id == kEventFlags)
      line["hex"] = hex32(static_cast<ULONG>(event.integer));
    if (event.id == kEventError)
      if (const std::string_view name = hresultName(event.integer); !name.empty())
        line["name"] = name;
  }
  if (event.malformed) line["malformed"] = true;
  return dumpJson(line);
}

std::optional<TraceRequest> parseTraceRequest(std::string_view text) {
  TraceRequest request;
  std::string_view levelText = text;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    levelText = text.substr(0, colon);
    auto keywords = parseULongLong(text.substr(colon + 1));
    if (!keywords) return std::nullopt;
    request.matchAnyKeyword = *keywords;
  }
  if (levelText.empty()) return request;
  static constexpr struct {
    const char* name;
    UCHAR level;
  } kNames[] = {{"critical", TRACE_LEVEL_CRITICAL}, {"error", TRACE_LEVEL_ERROR},
                {"warning", TRACE_LEVEL_WARNING},   {"information", TRACE_LEVEL_INFORMATION},
                {"info", TRACE_LEVEL_INFORMATION},  {"verbose", TRACE_LEVEL_VERBOSE},
                {"all", TRACE_LEVEL_NONE}};
  for (const auto& entry : kNames) {
    if (levelText == entry.name) {
      request.level = entry.level;
      return request;
    }
  }
  auto number = parseULongLong(levelText);
  if (!number || *number > 255) return std::nullopt;
  request.level = static_cast<UCHAR>(*number);
  return request;
}

ULONG TraceSession::start(const TraceRequest& request, TraceFormat format, FILE* out,
                          Observer observer) {
  stop();
  format_ = format;
  out_ = out;
  observer_ = std::move(observer);
  const ULONG status = StartTraceSession(&kLibraryProvider, request.level, request.matchAnyKeyword,
                                         0, &TraceSession::sink, this, &handle_);
  running_ = status == ERROR_SUCCESS;
  return status;
}

void TraceSession::stop() {
  if (!running_) return;
  StopTraceSession(handle_);
  running_ = false;
  handle_ = 0;
}

void TraceSession::sink(void* context, const EVENT_DESCRIPTOR* descriptor, ULONG count,
                        const EVENT_DATA_DESCRIPTOR* items) {
  if (!context || !descriptor) return;
  auto* self = static_cast<TraceSession*>(context);
  // Nothing may escape into the writer: an allocation failure loses this one line.
  try {
    const TraceEvent event = decodeTraceEvent(*descriptor, count, items);
    std::lock_guard lock(self->mutex_);
    if (self->out_) {
      std::string line =
          self->format_ == TraceFormat::Json ? formatTraceJson(event) : formatTraceText(event);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), self->out_);
      std::fflush(self->out_);
    }
    if (self->observer_) self->observer_(event);
  } catch (...) {
  }
}

}  // namespace zulcam
