// BSTR: length-prefixed UTF-16 strings, laid out as the published form.
#include <cstdlib>
#include <cstring>
#include <string>

#include <zulplatform/com.h>

#include "objects/live_objects.h"

// Layout: [4 bytes unused][4-byte byte length][characters][2-byte terminator]. The BSTR points at
// the first character, the length sits just before it, and the string stays 8-byte aligned.
namespace {

constexpr std::size_t kHeader = 8;
constexpr UINT kMaxChars = 0x7FFFFFFEu / sizeof(OLECHAR);

std::byte* blockOf(BSTR s) { return reinterpret_cast<std::byte*>(s) - kHeader; }
UINT byteLengthOf(BSTR s) {
  UINT bytes;
  std::memcpy(&bytes, reinterpret_cast<std::byte*>(s) - sizeof(UINT), sizeof bytes);
  return bytes;
}

}  // namespace

// A new BSTR of ui characters copied from strIn (zeros when strIn is null), plus a terminator.
// Null when out of memory or ui is too large for the 32-bit byte length. Context: any thread.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxChars) return nullptr;
  const UINT bytes = ui * static_cast<UINT>(sizeof(OLECHAR));
  auto* block = static_cast<std::byte*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, kHeader);
  std::memcpy(block + kHeader - sizeof(UINT), &bytes, sizeof bytes);
  auto* text = reinterpret_cast<OLECHAR*>(block + kHeader);
  if (strIn)
    std::memcpy(text, strIn, bytes);
  else
    std::memset(text, 0, bytes);
  text[ui] = 0;
  zul::platform::liveObjectCreated();
  return text;
}

// A new BSTR holding a copy of the null-terminated psz; null for a null psz or out of memory.
BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(std::char_traits<OLECHAR>::length(psz)));
}

// Frees a BSTR; null is ignored. Context: any thread.
void SysFreeString(BSTR bstrString) {
  if (bstrString == nullptr) return;
  std::free(blockOf(bstrString));
  zul::platform::liveObjectDestroyed();
}

// The length in characters from the prefix (embedded nulls included); 0 for null.
UINT SysStringLen(BSTR pbstr) {
  return pbstr ? byteLengthOf(pbstr) / static_cast<UINT>(sizeof(OLECHAR)) : 0;
}

// The length in bytes from the prefix, terminator excluded; 0 for null.
UINT SysStringByteLen(BSTR bstr) { return bstr ? byteLengthOf(bstr) : 0; }
