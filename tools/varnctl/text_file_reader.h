// TextFileReader: a script or secret file as UTF-8 text, whatever a Windows editor saved
// it as: UTF-8 with or without a byte order mark (the mark is dropped, so it never
// becomes part of a command or a secret), or UTF-16 with its mark, little- or big-endian
// (converted). UTF-16 without a mark is taken for UTF-8 and fails as such. Every copy
// made on the way is wiped, since the text may hold secrets; the caller wipes the result.
#pragma once

#include <string>
#include <string_view>

class TextFileReader {
 public:
  // The file at `path` as UTF-8; false with `error` set ("... is not valid UTF-16")
  // when it cannot be read or converted.
  [[nodiscard]] static bool Read(const std::wstring& path, std::string& text, std::string& error);
  // `bytes` as UTF-8 by the same rules; false when it is UTF-16 that does not convert.
  [[nodiscard]] static bool Decode(std::string& bytes, std::string& text);
  // True when `bytes` start with a UTF-16 byte order mark.
  static bool StartsAsUtf16(std::string_view bytes);
  // Drops a UTF-8 byte order mark at the start of `text`.
  static void DropUtf8Mark(std::string& text);
};
