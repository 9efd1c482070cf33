// RequestTable: the facts of every request the plug-in serves, one row per request id.
// The route binding of VarnApiPlugin, the shared handler tests, varnctl's commands and
// varnfuzz all read these rows, so what a request takes and answers is written once.
//
// A row states what the handler does, it does not steer it: the handler (a member of
// VarnApiPlugin, so that it logs under its own name) reads its arguments, logs and
// answers as its row says, and the table-driven tests hold the two together. The rows
// are in the order varnctl lists its commands; they are fixed at build time and safe to
// read from any thread.
//
// A new request is its id (service/ipc_ids.h), its row here, its handler (with its line
// in the plug-in's route binding) and the handler's own test. From the row alone the
// plug-in knows whether the request waits for a session being confirmed, varnctl and
// varnfuzz build its bodies, and tests/plugin/plugin_request_table_test.cpp and
// plugin_routes_test.cpp check the handler against it (a lifecycle request also states
// its answers there).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "service/ipc_ids.h"

namespace Qn::Varn {

// How a positional argument is read (the kinds of service/request_arguments.h).
enum class ArgKind { kText, kNumber, kSignedNumber, kEnumeration, kFlag, kSecret };

struct RequestArgument {
  ArgKind kind;
  std::string_view name;
  // A secret that sets a new master password (varnctl asks for it twice).
  bool newSecret = false;
};

// How a handler reaches the session and the open storage, and so what a missing one
// answers.
enum class RequestAccess {
  kNone,                // reads no session and no storage
  kSession,             // finds the session (5 when missing); needs no open storage
  kStorage,             // GetStorageHandle: 5 or 8, each logged there
  kSessionThenStorage,  // finds the session (5, logged), then 8 unlogged without storage
  kLifecycle,           // creates, joins or ends a session or a storage: steps of its own
};

// What member "1" of the body is to the request.
enum class SessionMember {
  kNone,      // not a session: the arguments start at member "1"
  kExisting,  // the id of a session the request looks up; while that session is being
              // confirmed the request waits (it is served once the 989 went out)
  kNew,       // the id of the session the request starts and proves with a 989 to the
              // sender's channel
};

// Where "Session doesn't exist." is logged for an unknown session.
enum class SessionLog { kNowhere, kHandler, kGetStorageHandle };

// What a successful response holds (service/vault_answer.h).
enum class ResponseForm {
  kNone,     // empty
  kText,     // the library's text unchanged
  kEncoded,  // a secret text encoded with the session's token
  kObject,   // a positional result object, e.g. {"1":5}
};

struct RequestRow {
  Ipc::Id id;
  std::string_view handler;  // the handler's name as it logs ("OnGetEntry")
  std::string_view command;  // varnctl's command: the handler's name in hyphenated lower case
  SessionMember session;
  // The arguments after the session id (all of them without one), in order.
  std::vector<RequestArgument> arguments;
  RequestAccess access;
  // The bad-request line ("Bad request." or "Bad request"); null for a handler that
  // reads no argument, whatever its body.
  const char* badRequest;
  SessionLog sessionLog;
  ResponseForm response;

  // Member "1" is a session id (an existing session's or a new one's).
  bool namesSession() const { return session != SessionMember::kNone; }
};

class RequestTable {
 public:
  static std::span<const RequestRow> Rows();
  // The row of `id`, or null.
  static const RequestRow* Find(Ipc::Id id);
};

}  // namespace Qn::Varn
