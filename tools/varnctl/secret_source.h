// SecretSource: where the shell takes the secret for each "-" typed in place of one.
//
// Given ahead (`--secret-file FILE`, `--secret-env NAME`): the lines of each file (a "\r"
// before "\n" dropped), then each environment variable's value, one secret per "-" in
// that order; when they run out, the line is refused rather than asking. Given nothing:
// each secret is typed at the console, with echo off and outside the console's line
// editing, so it is neither shown nor kept in the console's command history; a new
// master password is asked twice and must match. When standard input is not the console
// (a pipe, a file) the line is refused with a hint to give the secrets ahead: it is never
// read where it could be echoed, and never waited for. Secret files may be UTF-8 with or
// without a byte order mark, or UTF-16 with one (TextFileReader).
//
// Every plain copy is wiped: the queue on destruction, each typed buffer after use.
// Used by one thread at a time.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

class SecretSource {
 public:
  SecretSource() = default;
  ~SecretSource();
  SecretSource(const SecretSource&) = delete;
  SecretSource& operator=(const SecretSource&) = delete;

  // Queues the lines of `path`; false with `error` set when it cannot be read.
  [[nodiscard]] bool AddFile(const std::wstring& path, std::string& error);
  // Queues the value of environment variable `name`; false with `error` set when unset.
  [[nodiscard]] bool AddEnvironment(const std::wstring& name, std::string& error);

  // The next secret for the argument `label`; `confirm` asks twice at the console. None
  // with a one-line reason in `error`.
  std::optional<std::string> Next(const std::string& label, bool confirm, std::string& error);

 private:
  bool givenAhead_ = false;
  std::deque<std::string> queue_;
};

// Reads one line typed at the console with echo off after writing `prompt` to it; none
// when standard input is not the console or typing ended without Enter. The result is
// UTF-8.
std::optional<std::string> ReadSecretFromConsole(const std::string& prompt);

// Puts back the console input mode that a secret being read changed (echo and line
// editing), for a process that ends in the middle of the read; nothing otherwise. Safe
// from any thread.
void RestoreConsoleInput();
