// AnswerPrinter: everything varnctl prints for the plug-in's answers and messages, as
// text lines (the default, which scripts read) or as one JSON object per line (--json).
//
//   text                       --json
//   status N                   {"status":N,"name":"...","response":...}
//   RESPONSE (if any)          ("response" only when there is one: embedded as JSON when
//                              it is JSON and the caller allows it, else a JSON string)
//   session ID                 {"session":"ID"}
//   event E S                  {"event":E,"status":S,"name":"..."}
//   completion T S             {"completion":T,"status":S,"name":"..."}
//   completion T "TEXT" N S    {"completion":T,"text":"TEXT","number":N,"status":S,"name":"..."}
//   message ID BODY            {"message":ID,"body":BODY} (embedded when it is JSON)
//
// Names come from VarnApiStatusTable; a status that translates a vault code also gives
// it ("vaultCode"). With `namedStatuses` (a person reads standard output at a console) a
// non-zero text answer reads "status 10: wrong password (vault code 3)"; otherwise it
// stays "status N", the line scripts and other programs compare. Text that is not valid
// UTF-8 is printed with replacement characters in JSON, bytes unchanged in text. Every
// record is written whole under one lock and flushed, so threads never interleave;
// errors go to standard error as one line, "varnctl: [line N: ]MESSAGE" or
// {"error":"MESSAGE","line":N}. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class AnswerPrinter {
 public:
  enum class Format { kText, kJson };

  explicit AnswerPrinter(Format format, bool namedStatuses = false)
      : format_(format), namedStatuses_(namedStatuses) {}

  Format format() const { return format_; }

  // `embedJson`: a response that is one JSON value is embedded as that value.
  void Answer(uint32_t status, std::string_view response, bool embedJson = false);
  void Session(std::string_view sessionId);
  void Event(int64_t event, int64_t status);
  void Completion(int64_t task, int64_t status);
  void Completion(int64_t task, std::string_view text, int64_t number, int64_t status);
  // `from`, when given, names the sender's channel (JSON only; text callers say it).
  void Message(uint32_t id, std::string_view body, std::string_view from = {});
  // A line of text as it stands, to standard output (help texts, prompts end without a
  // line break when `endLine` is false).
  void Text(std::string_view text, bool endLine = true);
  // One refusal or failure to standard error; `line` (the input line it concerns) when
  // not 0.
  void Error(std::string_view message, size_t line = 0);

 private:
  // "KIND VALUE STATUS", or {"KIND":VALUE,"status":STATUS,"name":...}.
  void NumberWithStatus(const char* kind, int64_t value, int64_t status);
  void Write(std::string_view record);

  Format format_;
  bool namedStatuses_;
  std::mutex mutex_;
};
