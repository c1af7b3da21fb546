// Every operation that takes a name and a caller's buffer, over hostile names and every edge of
// the capacity: no write past the capacity (guard characters after it), the terminator always
// inside it, the documented truncation or refusal, and nothing left alive.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>
#include <zulplatform/platform.h>

#include "reliability/process_counts.h"

namespace {

constexpr WCHAR kGuard = 0xBEEF;
constexpr size_t kGuards = 16;

// A long device path and manufacturer, and a camera named with characters a name parser might
// trip over.
const std::u16string kPath = u"\\\\?\\usb#" + std::u16string(292, u'p');      // 300 characters
const std::u16string kMaker = std::u16string(299, u'm') + u"!";               // 300 characters
const std::u16string kOdd = u"Cam \u00e9\u4e2d\U0001F600 \"quoted\" \\ end";  // BMP, astral, JSON

std::string utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// An operation that copies `source` into a caller's buffer with the bounded-copy rule: capacity 0
// writes nothing, up to INT32_MAX at most capacity - 1 characters and a terminator, above it an
// empty string; the result is S_OK whatever was cut.
struct BoundedCopy {
  const char* name;
  const std::u16string* source;
  std::function<HRESULT(ICameraDs*, WCHAR*, UINT32)> call;
};
void PrintTo(const BoundedCopy& c, std::ostream* os) { *os << c.name; }

class Capacity : public ::testing::TestWithParam<BoundedCopy> {
 protected:
  void SetUp() override {
    const std::string machine = R"({"cameras": [{"name": ")" + utf8(kOdd) +
                                R"(", "devicePath": ")" + utf8(kPath) + R"(", "manufacturer": ")" +
                                utf8(kMaker) + R"("}]})";
    char error[512] = {};
    ASSERT_EQ(PlatformLoadMachine(machine.c_str(), "capacity.json", error, sizeof error), S_OK)
        << error;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    live_ = PlatformLiveObjects();
    ASSERT_EQ(CreateCameraDsInstance(camera_.put()), S_OK);
  }
  void TearDown() override {
    camera_.reset();
    EXPECT_EQ(PlatformLiveObjects(), live_);
    CoUninitialize();
    PlatformLoadMachine("{}", nullptr, nullptr, 0);
  }

  ComPtr<ICameraDs> camera_;
  ULONG live_ = 0;
};

TEST_P(Capacity, CopiesWithinTheCapacityAndTerminates) {
  const std::u16string& source = *GetParam().source;
  // The operation's own work buffer may bound the source first (260 characters for the
  // manufacturer).
  const UINT64 len = source.size();
  const UINT32 capacities[] = {0,
                               1,
                               2,
                               10,
                               259,
                               260,
                               static_cast<UINT32>(len),
                               static_cast<UINT32>(len + 1),
                               static_cast<UINT32>(len + 2),
                               0x7FFFFFFF,
                               0x80000000u,
                               0xFFFFFFFFu};
  for (const UINT32 capacity : capacities) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    // The buffer is as large as the capacity says, up to what the source can fill; guards after.
    const size_t usable = static_cast<size_t>(std::min<UINT64>(capacity, len + 1));
    std::vector<WCHAR> buffer(usable + kGuards, kGuard);
    const HRESULT hr = GetParam().call(camera_.get(), buffer.data(), capacity);
    ASSERT_EQ(hr, S_OK);
    for (size_t i = usable; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], kGuard) << "written past the capacity at " << i;
    if (capacity == 0) {
      EXPECT_EQ(buffer[0], kGuard) << "capacity 0 writes nothing";
      continue;
    }
    const std::u16string copied(buffer.data());
    if (capacity > 0x7FFFFFFFu) {
      EXPECT_EQ(copied, u"") << "an empty string above INT32_MAX";
    } else {
      const size_t expected = std::min<UINT64>(capacity - 1, len);
      EXPECT_EQ(copied, source.substr(0, expected));
    }
  }
}

const std::u16string kMakerInWorkBuffer = kMaker.substr(0, 259);

INSTANTIATE_TEST_SUITE_P(
    Operations, Capacity,
    ::testing::Values(BoundedCopy{"IsSystemCameraDevicePath", &kPath,
                                  [](ICameraDs* c, WCHAR* buffer, UINT32 capacity) {
                                    BOOL found = FALSE;
                                    const HRESULT hr =
                                        c->IsSystemCamera(kOdd.c_str(), &found, buffer, capacity);
                                    return hr == S_OK && !found ? E_UNEXPECTED : hr;
                                  }},
                      BoundedCopy{"GetDeviceManufacturer", &kMakerInWorkBuffer,
                                  [](ICameraDs* c, WCHAR* buffer, UINT32 capacity) {
                                    return c->GetDeviceManufacturer(kOdd.c_str(), buffer, capacity);
                                  }}),
    [](const auto& param) { return std::string(param.param.name); });

// Names no camera has, of hostile shapes: each is simply not found, with nothing written.
TEST_F(Capacity, HostileNamesAreNotFound) {
  const std::u16string names[] = {
      u"",
      std::u16string(100000, u'x'),
      kOdd.substr(0, kOdd.size() - 1),
      std::u16string(1, static_cast<char16_t>(0xD800)) + u"Cam",  // an unpaired surrogate
      kOdd + u"\u0001",
  };
  for (const std::u16string& name : names) {
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " characters");
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kGuard);
    BOOL found = TRUE;
    EXPECT_EQ(camera_->IsSystemCamera(name.c_str(), &found, buffer, 8), S_FALSE);
    EXPECT_EQ(found, FALSE);
    EXPECT_EQ(camera_->GetDeviceManufacturer(name.c_str(), buffer, 8), E_FAIL);
    for (WCHAR c : buffer) EXPECT_EQ(c, kGuard);
    EXPECT_EQ(camera_->Initialize(name.c_str()), E_FAIL);
  }
}

// The media framework's string copy refuses a buffer one character short and writes nothing.
TEST(AttributeStringCapacity, RefusesAShortBufferAndCopiesAnExactOne) {
  ComPtr<IMFAttributes> store;
  ASSERT_EQ(MFCreateAttributes(store.put(), 1), S_OK);
  ASSERT_EQ(store->SetString(MF_MT_USER_DATA, kOdd.c_str()), S_OK);
  const UINT32 len = static_cast<UINT32>(kOdd.size());
  std::vector<WCHAR> buffer(len + 1 + kGuards, kGuard);
  UINT32 length = 0;
  for (const UINT32 capacity : {0u, 1u, len}) {
    EXPECT_EQ(store->GetString(MF_MT_USER_DATA, buffer.data(), capacity, &length),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
        << capacity;
    for (WCHAR c : buffer) ASSERT_EQ(c, kGuard) << capacity;
  }
  ASSERT_EQ(store->GetString(MF_MT_USER_DATA, buffer.data(), len + 1, &length), S_OK);
  EXPECT_EQ(length, len);
  EXPECT_EQ(std::u16string(buffer.data()), kOdd);
  for (size_t i = len + 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard);
}

}  // namespace
