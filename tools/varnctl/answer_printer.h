// AnswerPrinter: everything varnctl prints for the plug-in's answers and messages, as
// text lines (the default, which scripts read) or as one JSON object per line (--json).
//
//   text                       --json
//   status N                   {"status":N,"name":"...","response":"..."}
//   RESPONSE (if any)          ("response" only when there is one, as a JSON string)
//   session ID                 {"session":"ID"}
//   event E S                  {"event":E,"status":S,"name":"..."}
//   completion T S             {"completion":T,"status":S,"name":"..."}
//   completion T "TEXT" N S    {"completion":T,"text":"TEXT","number":N,"status":S,"name":"..."}
//   message ID BODY            {"message":ID,"body":"BODY"}
//
// Names come from VarnApiStatusTable. Text that is not valid UTF-8 is printed with
// replacement characters in JSON, bytes unchanged in text. Every record is written whole
// under one lock and flushed, so threads never interleave; errors go to standard error
// as one line, in both formats. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class AnswerPrinter {
 public:
  enum class Format { kText, kJson };

  explicit AnswerPrinter(Format format) : format_(format) {}

  Format format() const { return format_; }

  void Answer(uint32_t status, std::string_view response);
  void Session(std::string_view sessionId);
  void Event(int64_t event, int64_t status);
  void Completion(int64_t task, int64_t status);
  void Completion(int64_t task, std::string_view text, int64_t number, int64_t status);
  void Message(uint32_t id, std::string_view body);
  // A line of text as it stands, to standard output (help texts, prompts end without a
  // line break when `endLine` is false).
  void Text(std::string_view text, bool endLine = true);
  // One line to standard error.
  void Error(std::string_view line);

 private:
  // "KIND VALUE STATUS", or {"KIND":VALUE,"status":STATUS,"name":...}.
  void NumberWithStatus(const char* kind, int64_t value, int64_t status);
  void Write(std::string_view record);

  Format format_;
  std::mutex mutex_;
};
