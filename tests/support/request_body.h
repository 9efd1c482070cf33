// Request bodies as the clients build them from a row of the request table: member "1"
// is the session id when the row names a session, then the row's arguments in order
// ("2", "3", ...; "1", "2", ... for a row without a session).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/request_table.h"

namespace TestSupport {

// The kinds of every member of a row's body in position order: the session id (text)
// first when the row names one.
inline std::vector<Qn::Varn::ArgKind> MemberKinds(const Qn::Varn::RequestRow& row) {
  std::vector<Qn::Varn::ArgKind> kinds;
  if (row.namesSession()) kinds.push_back(Qn::Varn::ArgKind::kText);
  for (const Qn::Varn::RequestArgument& argument : row.arguments) kinds.push_back(argument.kind);
  return kinds;
}

// The member name of position `index` (0-based): "1", "2", ...
inline std::string MemberName(size_t index) { return std::to_string(index + 1); }

// {"1": values[0], "2": values[1], ...}; `values` holds the session id first when the row
// names one, like MemberKinds.
inline nlohmann::json PositionalBody(const std::vector<nlohmann::json>& values) {
  nlohmann::json body = nlohmann::json::object();
  for (size_t i = 0; i < values.size(); ++i) body[MemberName(i)] = values[i];
  return body;
}

// A value of `kind` that every handler takes as well-formed and serves (no empty text,
// no task id 0).
inline nlohmann::json ValueOf(Qn::Varn::ArgKind kind) {
  using Qn::Varn::ArgKind;
  switch (kind) {
    case ArgKind::kText: return "text";
    case ArgKind::kSecret: return "c2VjcmV0";
    case ArgKind::kNumber: return 7u;
    case ArgKind::kSignedNumber: return 7;
    case ArgKind::kEnumeration: return 0;
    case ArgKind::kFlag: return true;
  }
  return nullptr;
}

// Whether ReadArguments takes `value` for a member of `kind` (service/request_arguments.h
// for in-range values): text and secrets are strings, numbers also take booleans, an
// enumeration takes numbers only, a flag booleans only.
inline bool KindAccepts(Qn::Varn::ArgKind kind, const nlohmann::json& value) {
  using Qn::Varn::ArgKind;
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kSecret: return value.is_string();
    case ArgKind::kNumber:
    case ArgKind::kSignedNumber: return value.is_number() || value.is_boolean();
    case ArgKind::kEnumeration: return value.is_number();
    case ArgKind::kFlag: return value.is_boolean();
  }
  return false;
}

}  // namespace TestSupport
