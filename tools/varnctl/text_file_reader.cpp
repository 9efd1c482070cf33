#include "tools/varnctl/text_file_reader.h"

#include <fstream>
#include <iterator>

#include "platform/encoding.h"
#include "tools/varnctl/session_token.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

void WipeWide(std::wstring& text) {
  for (wchar_t& c : text) c = 0;
}

}  // namespace

bool TextFileReader::StartsAsUtf16(std::string_view bytes) {
  return bytes.substr(0, 2) == kUtf16LittleMark || bytes.substr(0, 2) == kUtf16BigMark;
}

void TextFileReader::DropUtf8Mark(std::string& text) {
  if (text.compare(0, kUtf8Mark.size(), kUtf8Mark) != 0) return;
  // In place, zeroing the bytes the shorter text leaves behind: the line may hold a secret.
  const size_t length = text.size() - kUtf8Mark.size();
  for (size_t i = 0; i < length; ++i) text[i] = text[i + kUtf8Mark.size()];
  for (size_t i = length; i < text.size(); ++i) text[i] = '\0';
  text.resize(length);
}

bool TextFileReader::Decode(std::string& bytes, std::string& text) {
  text.clear();
  if (!StartsAsUtf16(bytes)) {
    const size_t skip = bytes.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0 ? kUtf8Mark.size() : 0;
    text.assign(bytes, skip, std::string::npos);
    return true;
  }
  const bool big = bytes.substr(0, 2) == kUtf16BigMark;
  if (bytes.size() % 2 != 0) return false;
  std::wstring wide;
  wide.reserve(bytes.size() / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    wide.push_back(static_cast<wchar_t>(big ? (first << 8) | second : (second << 8) | first));
  }
  text = Qn::Utf16ToUtf8(wide);
  const bool converted = wide.empty() || !text.empty();
  WipeWide(wide);
  return converted;
}

bool TextFileReader::Read(const std::wstring& path, std::string& text, std::string& error) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) {
    error = "cannot read " + Qn::Utf16ToUtf8(path);
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    WipeText(bytes);
    error = "cannot read " + Qn::Utf16ToUtf8(path);
    return false;
  }
  const bool decoded = Decode(bytes, text);
  WipeText(bytes);
  if (!decoded) error = Qn::Utf16ToUtf8(path) + " starts as UTF-16 but is not valid UTF-16";
  return decoded;
}
