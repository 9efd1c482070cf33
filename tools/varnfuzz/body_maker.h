// BodyMaker: the bodies of the fuzzer's requests, member by member. A body is a list of
// members (name, raw JSON value text) so that a change can reach one member and the
// text can be damaged after it is serialised. Values come from pools that reach the
// handlers' inner paths: well-formed values of each argument kind (secrets encoded with
// the named session's token, paths inside the scratch folder), and changes to them
// (missing, of another kind, at the 32-bit edges, huge or invalid-UTF-8 strings, deep
// nesting, extra members). Every choice is drawn from the FuzzRandom it is given, so a
// body is a pure function of that generator's state and the targets.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/varnctl/shell_command_table.h"
#include "tools/varnfuzz/fuzz_random.h"
#include "tools/varnfuzz/request_generator.h"

namespace VarnFuzz {

using Member = std::pair<std::string, std::string>;  // name, raw JSON value text
using Members = std::vector<Member>;

// The members as a JSON object text, in their order (duplicates kept).
std::string Serialise(const Members& members);

// Keeps references to `targets` and `random`, which must outlive it; one thread.
class BodyMaker {
 public:
  BodyMaker(const FuzzTargets& targets, FuzzRandom& random) : targets_(targets), random_(random) {}

  // The position of one of the targets' sessions.
  size_t PickSession();
  // The members of a well-formed body of `command` naming session `session`.
  Members WellFormed(const ShellCommand& command, size_t session);
  // One change to a well-formed body.
  void Mutate(Members& members, const ShellCommand& command);
  // A body that is no object (array, scalar, white space, deep nesting), from `members`.
  std::string NonObject(Members members);
  // `text` damaged: cut, extended, commented, with quotes changed or bytes flipped.
  std::string Damage(std::string text);

 private:
  std::string SessionIdValue(size_t session);
  static const ShellArgument* ArgumentAt(const ShellCommand& command, size_t position);
  // Export targets and import sources.
  static bool IsPath(const ShellCommand& command, size_t position);
  std::string OddPath();
  static ShellArgKind KindAt(const ShellCommand& command, size_t position);
  std::string ValidText(const ShellCommand& command, const ShellArgument& argument);
  std::string ValidSecret(size_t session);
  std::string ValidValue(const ShellCommand& command, const ShellArgument& argument,
                         size_t session);
  void AddExtraMembers(Members& members);

  const FuzzTargets& targets_;
  FuzzRandom& random_;
};

}  // namespace VarnFuzz
