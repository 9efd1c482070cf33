// Text conversions between the plug-in's two string forms (UTF-8 narrow, UTF-16 wide)
// and strict Base64. Stateless; none reports an error: input that cannot be converted
// yields empty output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Qn {

// Platform code-page conversion without flags: malformed input is not rejected but
// replaced by U+FFFD. Embedded zeros are converted like any other character.
[[nodiscard]]
std::wstring Utf8ToUtf16(std::string_view text);
[[nodiscard]]
std::string Utf16ToUtf8(std::wstring_view text);

// RFC 4648 alphabet with "=" padding, no line breaks. Null or empty input gives "".
[[nodiscard]]
std::string Base64Encode(const void* bytes, size_t count);
// Accepts only unbroken Base64 whose length is a non-zero multiple of 4, with at most
// two trailing "="; anything else gives an empty vector. Leftover bits are ignored.
[[nodiscard]]
std::vector<uint8_t> Base64Decode(std::string_view text);
// Base64 of the UTF-8 form of `text`, as wide text.
[[nodiscard]]
std::wstring Base64EncodeWide(std::wstring_view text);

}  // namespace Qn
