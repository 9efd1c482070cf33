// Turning one typed line of `varnctl shell` into a request body, by the command's row of
// the command table.
//
//   open-storage -                       ->  the secret is asked for (see SecretReader)
//   open-storage "my pass phrase"        ->  {"1":"<session id>","2":"<encoded secret>"}
//   import-entries 'C:\temp\new.csv' 2 0  ->  the path exactly as typed
//   generate-random-password 16 true false true true
//
// The words after the command's name are its arguments in order, separated by white
// space. Quoting:
//   'text'  single quotes take the text exactly as it stands, backslashes included; it
//           cannot hold a single quote itself.
//   "text"  a JSON string literal: spaces, \" and \uXXXX escapes. An escape that makes a
//           control character (\t, \n, \u0001 ...) is refused with a hint to use single
//           quotes, so that "C:\temp\new" never arrives holding a tab and a newline.
// The last argument takes the rest of the line as it stands (blanks at its end included),
// unless it starts with a quote: then it is exactly one quoted word, and more after it
// is "too many arguments". A control character typed as it stands (Ctrl+U passed on as
// 0x15) is refused in every word that is not in double quotes. Text and secret arguments are bare words or
// quoted; a secret is sent encoded with the session's token. A secret written as a bare
// "-" is asked of the SecretReader instead (a quoted "-" is the text "-"). Numbers must
// be JSON numbers in the kind's 32-bit range (number: unsigned, signed number and
// enumeration: signed); flags are true or false. Anything else is refused with a
// one-line reason and nothing is built. Plain copies of secrets made on the way are
// wiped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/varnctl/session_token.h"
#include "tools/varnctl/shell_command_table.h"

// A request id as typed: decimal digits only, 0 to 4294967295; false for anything else.
[[nodiscard]] bool ParseRequestId(std::string_view text, uint32_t& id);

// The first word of `line` (the command's name) and what follows the white space after
// it. Leading white space is skipped; `name` is empty for a blank line.
void SplitCommandName(std::string_view line, std::string_view& name, std::string_view& rest);

// Supplies the secret for a "-": the plain text, or none with a one-line reason in the
// error. Empty: a "-" is refused.
using SecretReader =
    std::function<std::optional<std::string>(const ShellArgument& argument, std::string& error)>;

// The compact JSON body for `command` with the arguments typed in `rest`; argument "1" is
// `sessionId` when the command names a session. `token` encodes secret arguments. On
// refusal: none, with the reason in `error` (without the command's name).
std::optional<std::string> BuildShellRequestBody(const ShellCommand& command,
                                                 std::string_view rest,
                                                 const std::string& sessionId,
                                                 const SessionToken& token, std::string& error,
                                                 const SecretReader& readSecret = {});

// "name <argument> <argument (kind)> ...": the command's usage as `help` lists it; text
// arguments show no kind.
std::string ShellCommandUsage(const ShellCommand& command);
