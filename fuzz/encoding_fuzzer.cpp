// Base64, the UTF-8/UTF-16 conversions and the session's secret encoding over arbitrary
// bytes. Properties: encoding then decoding gives the bytes back; a decode that accepts
// a text gives exactly the bytes its length and padding promise, and encoding those
// again gives a text that decodes to them; the conversions reach a fixed point after one
// round; a secret encoded with a session's token decodes with it to the same bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/encoding.h"
#include "service/secret_encoding.h"

namespace {

void CheckBase64(const uint8_t* data, size_t size) {
  const std::string encoded = Qn::Base64Encode(data, size);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  const std::vector<uint8_t> decoded = Qn::Base64Decode(encoded);
  FUZZ_CHECK(decoded.size() == size && std::equal(decoded.begin(), decoded.end(), data));

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<uint8_t> bytes = Qn::Base64Decode(text);
  if (bytes.empty()) return;
  FUZZ_CHECK(size % 4 == 0);
  const size_t padding = (text.back() == '=') + (text[size - 2] == '=');
  FUZZ_CHECK(bytes.size() == size / 4 * 3 - padding);
  FUZZ_CHECK(Qn::Base64Decode(Qn::Base64Encode(bytes.data(), bytes.size())) == bytes);
}

void CheckConversions(const uint8_t* data, size_t size) {
  const std::string_view narrow(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = Qn::Utf8ToUtf16(narrow);
  const std::string once = Qn::Utf16ToUtf8(wide);
  FUZZ_CHECK(Qn::Utf16ToUtf8(Qn::Utf8ToUtf16(once)) == once);
  FUZZ_CHECK(size == 0 || !wide.empty());

  // The same bytes read as UTF-16 code units (lone surrogates included).
  std::wstring units;
  for (size_t i = 0; i + 1 < size; i += 2) units += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
  const std::wstring encodedWide = Qn::Base64EncodeWide(units);
  const std::string utf8 = Qn::Utf16ToUtf8(units);
  const std::vector<uint8_t> back = Qn::Base64Decode(Qn::Utf16ToUtf8(encodedWide));
  FUZZ_CHECK(std::string(back.begin(), back.end()) == utf8);
}

void CheckSecret(const uint8_t* data, size_t size) {
  Qn::Varn::SessionToken token{};
  const size_t tokenBytes = std::min(size, token.size());
  std::copy(data, data + tokenBytes, token.begin());
  const std::string_view plain(reinterpret_cast<const char*>(data) + tokenBytes,
                               size - tokenBytes);
  const std::string encoded = Qn::Varn::EncodeSecret(plain, token);
  FUZZ_CHECK(encoded.empty() == plain.empty());
  const Qn::Varn::SecretBuffer decoded = Qn::Varn::DecodeSecret(encoded, token);
  FUZZ_CHECK(decoded.view() == plain);
  // Arbitrary text as an encoded secret: decodes to what Base64 gives, XOR undone.
  const Qn::Varn::SecretBuffer any = Qn::Varn::DecodeSecret(plain, token);
  FUZZ_CHECK(any.size() == Qn::Base64Decode(plain).size());
  FUZZ_CHECK(any.c_str()[any.size()] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckBase64(data, size);
  CheckConversions(data, size);
  CheckSecret(data, size);
  return 0;
}
