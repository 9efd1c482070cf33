/*
 * Converts text between UTF-8 and UTF-16 through the Windows code-page calls, and turns bytes into
 * Base64 and back with its own code. Each text conversion calls the platform twice, first for the
 * size and then to fill a string of exactly that size. Encoding packs three bytes into a 24-bit
 * group and writes it as four characters; decoding checks the whole text before it rebuilds any
 * group. The wide encoder chains these steps: UTF-16 to UTF-8, then Base64, then wide text again.
 */
#include "platform/encoding.h"

#include <windows.h>

#include <climits>

namespace Qn {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 alphabet character, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::wstring Utf8ToUtf16(std::string_view text) {
  // The platform call takes an int length, so longer text is refused before the cast below could
  // change its value.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring result(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size) != size) {
    return {};
  }
  return result;
}

std::string Utf16ToUtf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr,
                          nullptr) != size) {
    return {};
  }
  return result;
}

std::string Base64Encode(const void* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return {};
  const auto* in = static_cast<const uint8_t*>(bytes);
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters, padding included.
  out.reserve((count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += kBase64Alphabet[group & 63];
  }
  const size_t rest = count - i;
  if (rest > 0) {
    // One or two bytes are left. They fill the group from the top and missing ones count as zero:
    // the single byte 0x4D gives the values 19 and 16, so "TQ==".
    const uint32_t group = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  const size_t length = text.size();
  if (length == 0 || length % 4 != 0) return {};
  // Stops before the last two characters, the only places where "=" may stand.
  for (size_t i = 0; i + 2 < length; ++i) {
    if (Base64Value(text[i]) < 0) return {};
  }
  const bool lastTwoLetters = Base64Value(text[length - 2]) >= 0;
  const bool lastLetter = Base64Value(text[length - 1]) >= 0;
  size_t padding;
  if (lastTwoLetters && lastLetter) {
    padding = 0;
  } else if (lastTwoLetters && text[length - 1] == '=') {
    padding = 1;
  } else if (text[length - 2] == '=' && text[length - 1] == '=') {
    padding = 2;
  } else {
    return {};
  }
  std::vector<uint8_t> out;
  out.reserve(length / 4 * 3);
  for (size_t i = 0; i < length; i += 4) {
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      // After the checks above only "=" has no value here. It adds six zero bits, and the byte
      // count below drops what they produce.
      const int value = Base64Value(text[i + j]);
      group = (group << 6) | static_cast<uint32_t>(value < 0 ? 0 : value);
    }
    // Only the last group can be short: "TQ==" has padding 2, so 3 - 2 = 1 byte comes out, 0x4D.
    const size_t bytes = i + 4 == length ? 3 - padding : 3;
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (bytes > 1) out.push_back(static_cast<uint8_t>(group >> 8));
    if (bytes > 2) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

std::wstring Base64EncodeWide(std::wstring_view text) {
  const std::string utf8 = Utf16ToUtf8(text);
  return Utf8ToUtf16(Base64Encode(utf8.data(), utf8.size()));
}

}  // namespace Qn
