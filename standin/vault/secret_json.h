// WipeJson: overwrites every text inside a JSON value (not its member names) with zeros,
// for values that held entries or settings before they go.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "standin/vault/secret_buffer.h"

namespace VaultStandin {

inline void WipeJson(nlohmann::json& value) {
  if (value.is_string()) {
    WipeContainer(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& child : value) WipeJson(child);
  }
}

}  // namespace VaultStandin
