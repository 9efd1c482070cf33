// VaultText: owner of one text that the vault library returned through an out-string.
// The text belongs to the library and is given back with QnVarn_FreeString exactly once,
// when the owner goes or is reset; a secret text (a setting value, a generated password,
// data read back from a QR-code string) is overwritten with zeros first.
//
//   VaultText entry;
//   if (QnVarn_GetEntry(handle, reference, entry.put()) == 0) use(entry.view());
#pragma once

#include <windows.h>

#include <cstring>
#include <string_view>

#include "base/unique_resource.h"
#include "product/qn_varnlib_32.h"

namespace Qn::Varn {

struct VaultTextTraits {
  using Type = char*;
  static Type Invalid() { return nullptr; }
  static void Close(Type text) { QnVarn_FreeString(text); }
};

struct VaultSecretTextTraits {
  using Type = char*;
  static Type Invalid() { return nullptr; }
  static void Close(Type text) {
    SecureZeroMemory(text, std::strlen(text));
    QnVarn_FreeString(text);
  }
};

template <typename Traits>
class BasicVaultText : public UniqueResource<Traits> {
 public:
  // The text, empty when the library gave none.
  std::string_view view() const {
    const char* text = this->get();
    return text != nullptr ? std::string_view(text) : std::string_view();
  }
};

using VaultText = BasicVaultText<VaultTextTraits>;
using VaultSecretText = BasicVaultText<VaultSecretTextTraits>;

}  // namespace Qn::Varn
