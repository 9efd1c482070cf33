// WipeJson: overwrites every text inside a JSON value (not its member names) with zeros,
// for values that held entries or settings before they go.
//
// DumpSecret: the compact text of a JSON value that holds secrets, written so that no
// copy of it outlives the call: the text grows by wiped reallocation (a plain string's
// growth frees each smaller copy unwiped), every byte is copied with CopySecret, and the
// serialiser's own buffers are wiped when it is done.
#pragma once

#include <algorithm>
#include <memory>
#include <new>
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

// A deep copy of `value` whose texts are copied with CopySecret: the JSON library's own
// copy goes through memcpy (see ClearVectorRegisters). Member names are copied plainly.
// Recursive: meant for values of the storage, whose nesting JsonNesting bounds.
inline nlohmann::json CopyJson(const nlohmann::json& value) {
  if (value.is_string()) {
    nlohmann::json copy = std::string();
    const std::string& text = value.get_ref<const std::string&>();
    AssignSecret(copy.get_ref<std::string&>(), text.data(), text.size());
    return copy;
  }
  if (value.is_object()) {
    nlohmann::json copy = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) copy[it.key()] = CopyJson(it.value());
    return copy;
  }
  if (value.is_array()) {
    nlohmann::json copy = nlohmann::json::array();
    for (const auto& item : value) copy.push_back(CopyJson(item));
    return copy;
  }
  return value;
}

namespace detail {

// The serialiser's output: appends to a text that only ever grows into a fresh buffer
// after the old one was copied and wiped.
class SecretTextOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  static constexpr size_t kInitialCapacity = 256;

  SecretTextOutput(std::string& text, size_t expected) : text_(text) {
    WipeContainer(text_);
    text_.reserve(std::max(kInitialCapacity, expected));
  }
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    if (text_.capacity() - text_.size() < length) Grow(text_.size() + length);
    const size_t at = text_.size();
    text_.resize(at + length);  // within the capacity: no reallocation
    CopySecret(text_.data() + at, s, length);
  }

 private:
  void Grow(size_t needed) {
    std::string bigger;
    bigger.reserve(std::max(needed, text_.capacity() * 2));
    bigger.resize(text_.size());
    CopySecret(bigger.data(), text_.data(), text_.size());
    WipeContainer(text_);
    text_.swap(bigger);
  }

  std::string& text_;
};

}  // namespace detail

// `expected` is the length the text will likely have (such as the last one's): reserved
// at once, it saves the growth's copies.
inline SecretText DumpSecret(const nlohmann::json& value, size_t expected = 0) {
  using Serializer = nlohmann::detail::serializer<nlohmann::json>;
  SecretText text;
  // The serialiser keeps the last escaped text in buffers of its own: it lives in
  // storage of ours, wiped after it is destroyed.
  alignas(Serializer) unsigned char storage[sizeof(Serializer)];
  auto* serializer = new (storage) Serializer(
      std::make_shared<detail::SecretTextOutput>(text.get(), expected), ' ',
      nlohmann::json::error_handler_t::replace);
  try {
    serializer->dump(value, false, false, 0);
  } catch (...) {
    serializer->~Serializer();
    WipeMemory(storage, sizeof(storage));
    throw;
  }
  serializer->~Serializer();
  WipeMemory(storage, sizeof(storage));
  return text;
}

}  // namespace VaultStandin
