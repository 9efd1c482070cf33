// Turning one typed line of `varnctl shell` into a request body, by the command's row of
// the command table.
//
//   open-storage "my pass phrase"        ->  {"1":"<session id>","2":"<encoded secret>"}
//   generate-random-password 16 true false true true
//
// The words after the command's name are its arguments in order, separated by white
// space. An argument that starts with a double quote is a JSON string literal (so it
// may hold spaces and escapes); the last argument takes the rest of the line as it
// stands (or, when it starts with a double quote, exactly one JSON string literal).
// Text and secret arguments are bare words or string literals; a secret is sent encoded
// with the session's token. Numbers must be JSON numbers in the kind's 32-bit range
// (number: unsigned, signed number and enumeration: signed); flags are true or false.
// Anything else is refused with a one-line reason and nothing is built. Plain copies of
// secrets made on the way are wiped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/varnctl/session_token.h"
#include "tools/varnctl/shell_command_table.h"

// The first word of `line` (the command's name) and what follows the white space after
// it. Leading white space is skipped; `name` is empty for a blank line.
void SplitCommandName(std::string_view line, std::string_view& name, std::string_view& rest);

// The compact JSON body for `command` with the arguments typed in `rest`; argument "1" is
// `sessionId` when the command names a session. `token` encodes secret arguments. On
// refusal: none, with the reason in `error` (without the command's name).
std::optional<std::string> BuildShellRequestBody(const ShellCommand& command,
                                                 std::string_view rest,
                                                 const std::string& sessionId,
                                                 const SessionToken& token, std::string& error);

// "name <argument> <argument (kind)> ...": the command's usage as `help` lists it; text
// arguments show no kind.
std::string ShellCommandUsage(const ShellCommand& command);
