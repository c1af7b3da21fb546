// TraceRecorder: decodes the library's events from an in-process trace session.
#include "support/trace_recorder.h"

#include <cstring>
#include <ostream>

#include "support/text.h"

namespace zul::test {
namespace {

const void* addressOf(const EVENT_DATA_DESCRIPTOR& item) {
  return reinterpret_cast<const void*>(static_cast<ULONG_PTR>(item.Ptr));
}

// A UTF-16 item must be a whole number of characters ending in 0.
bool decodeWide(const EVENT_DATA_DESCRIPTOR& item, std::u16string* out) {
  if (item.Size < sizeof(WCHAR) || item.Size % sizeof(WCHAR) != 0) return false;
  std::u16string text(item.Size / sizeof(WCHAR), u'\0');
  std::memcpy(text.data(), addressOf(item), item.Size);
  const bool terminated = text.back() == u'\0';
  text.pop_back();
  *out = std::move(text);
  return terminated;
}

bool decodeNarrow(const EVENT_DATA_DESCRIPTOR& item, std::string* out) {
  if (item.Size < 1) return false;
  std::string text(static_cast<const char*>(addressOf(item)), item.Size);
  const bool terminated = text.back() == '\0';
  text.pop_back();
  *out = std::move(text);
  return terminated;
}

TraceEvent decode(const EVENT_DESCRIPTOR& d, ULONG count, const EVENT_DATA_DESCRIPTOR* items) {
  TraceEvent e;
  e.id = d.Id;
  e.version = d.Version;
  e.channel = d.Channel;
  e.level = d.Level;
  e.opcode = d.Opcode;
  e.task = d.Task;
  e.keyword = d.Keyword;
  for (ULONG i = 0; i < count; ++i) e.fieldSizes.push_back(items[i].Size);
  const ULONG expected = d.Id == kTraceMessageId ? 4 : 5;
  bool ok = count == expected;
  if (count > 0) ok = decodeWide(items[0], &e.component) && ok;
  if (count > 1) ok = decodeNarrow(items[1], &e.sourceFile) && ok;
  if (count > 2) ok = decodeNarrow(items[2], &e.function) && ok;
  if (count > 3) ok = decodeWide(items[3], &e.message) && ok;
  if (count > 4) {
    if (d.Id == kTraceStringId) {
      ok = decodeWide(items[4], &e.stringValue) && ok;
    } else if (items[4].Size == sizeof(LONG)) {
      std::memcpy(&e.intValue, addressOf(items[4]), sizeof(LONG));
    } else {
      ok = false;
    }
  }
  e.wellFormed = ok;
  return e;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TraceEvent& e) {
  out << "{id " << e.id << ", level " << int{e.level} << ", " << e.sourceFile << ", " << e.function
      << ", \"" << toUtf8(e.message) << "\"";
  if (e.id == kTraceStringId) {
    out << ", \"" << toUtf8(e.stringValue) << "\"";
  } else if (e.id != kTraceMessageId) {
    out << ", " << e.intValue;
  }
  if (!e.wellFormed) out << ", malformed";
  return out << "}";
}

TraceRecorder::TraceRecorder(UCHAR level, ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                             const GUID& provider) {
  startStatus_ =
      StartTraceSession(&provider, level, matchAnyKeyword, matchAllKeyword, &sink, this, &session_);
  if (startStatus_ != ERROR_SUCCESS) session_ = 0;
}

TraceRecorder::~TraceRecorder() { stop(); }

ULONG TraceRecorder::stop() {
  if (session_ == 0) return ERROR_SUCCESS;
  const ULONG status = StopTraceSession(session_);
  session_ = 0;
  return status;
}

void TraceRecorder::sink(void* context, const EVENT_DESCRIPTOR* descriptor, ULONG count,
                         const EVENT_DATA_DESCRIPTOR* items) {
  auto* self = static_cast<TraceRecorder*>(context);
  TraceEvent event = decode(*descriptor, count, items);
  std::lock_guard lock(self->mutex_);
  self->events_.push_back(std::move(event));
}

std::vector<TraceEvent> TraceRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<TraceEvent> TraceRecorder::eventsOf(std::string_view function) const {
  std::lock_guard lock(mutex_);
  std::vector<TraceEvent> result;
  for (const auto& e : events_)
    if (e.function == function) result.push_back(e);
  return result;
}

std::vector<std::u16string> TraceRecorder::messagesOf(std::string_view function) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> result;
  for (const auto& e : events_)
    if (e.function == function) result.push_back(e.message);
  return result;
}

std::vector<USHORT> TraceRecorder::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<USHORT> result;
  for (const auto& e : events_) result.push_back(e.id);
  return result;
}

size_t TraceRecorder::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

void TraceRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace zul::test
