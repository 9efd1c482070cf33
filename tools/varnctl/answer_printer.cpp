/*
 * Builds each answer as one finished string, a text line or a compact JSON object depending on
 * format_, and passes it through Write to Text, which prints it to standard output. Records are
 * assembled before mutex_ is taken, so the lock covers only the printing. Error shares that mutex
 * but prints to standard error. Answer and the four-value Completion wipe the record after
 * printing it, as it may carry a secret.
 */
#include "tools/varnctl/answer_printer.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/varnctl/session_token.h"
#include "tools/varnctl/varn_api_status_table.h"

namespace {

using Json = nlohmann::ordered_json;

// The indent of -1 keeps the object on one line; the replace handler stops invalid UTF-8 from
// throwing.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The status and its name, as every JSON record that carries a status has them.
Json StatusMembers(int64_t status) {
  Json value;
  value["status"] = status;
  // Statuses arrive as int64_t, and the cast below would wrap: 4294967296 would become 0 and take
  // that status's name. Out-of-range values therefore get the fixed name and no table lookup.
  const bool known = status >= 0 && status <= UINT32_MAX;
  value["name"] = known ? VarnApiStatusName(static_cast<uint32_t>(status)) : "unknown status";
  if (known) {
    for (const VarnApiStatusRow& row : VarnApiStatusTable()) {
      if (row.status == status && row.vaultCode != 0) value["vaultCode"] = row.vaultCode;
    }
  }
  return value;
}

}  // namespace

void AnswerPrinter::Answer(uint32_t status, std::string_view response, bool embedJson) {
  std::string record;
  if (format_ == Format::kJson) {
    Json value = StatusMembers(status);
    if (!response.empty()) {
      Json embedded;
      // With exceptions off, malformed text gives a discarded value, and the response then falls
      // back to a plain JSON string.
      if (embedJson) embedded = Json::parse(response, nullptr, false);
      if (embedJson && !embedded.is_discarded()) {
        value["response"] = std::move(embedded);
      } else {
        value["response"] = std::string(response);
      }
    }
    record = Dump(value);
    value.clear();
  } else {
    record = "status " + std::to_string(status);
    if (namedStatuses_ && status != 0 && VarnApiStatusName(status) != "unknown status") {
      record += ": " + VarnApiStatusLabel(status);
    }
    // Status and response go into one record, so a single locked write prints both: status 0 with
    // "abc" gives "status 0", then "abc" on the next line.
    if (!response.empty()) {
      record += '\n';
      record += response;
    }
  }
  Write(record);
  WipeText(record);  // the response may be a decoded secret
}

void AnswerPrinter::Session(std::string_view sessionId) {
  if (format_ == Format::kJson) {
    Write(Dump(Json{{"session", std::string(sessionId)}}));
  } else {
    Write("session " + std::string(sessionId));
  }
}

void AnswerPrinter::Event(int64_t event, int64_t status) {
  NumberWithStatus("event", event, status);
}

void AnswerPrinter::Completion(int64_t task, int64_t status) {
  NumberWithStatus("completion", task, status);
}

void AnswerPrinter::NumberWithStatus(const char* kind, int64_t value, int64_t status) {
  if (format_ == Format::kJson) {
    Json record{{kind, value}};
    // The ordered object keeps insertion order, so the kind comes first, then status and name.
    record.update(StatusMembers(status));
    Write(Dump(record));
  } else {
    Write(std::string(kind) + " " + std::to_string(value) + " " + std::to_string(status));
  }
}

void AnswerPrinter::Completion(int64_t task, std::string_view text, int64_t number,
                               int64_t status) {
  // Built for both formats, because the text form also takes its quoting from JSON: task 7, text
  // a"b, number 2, status 0 prints completion 7 "a\"b" 2 0.
  Json value{{"completion", task}, {"text", std::string(text)}, {"number", number}};
  std::string record;
  if (format_ == Format::kJson) {
    value.update(StatusMembers(status));
    record = Dump(value);
  } else {
    record = "completion " + std::to_string(task) + " " + Dump(value["text"]) + " " +
             std::to_string(number) + " " + std::to_string(status);
  }
  // get_ref reaches the string stored inside value, so the wipe hits that copy and not a
  // temporary; record already holds its own.
  WipeText(value["text"].get_ref<std::string&>());
  Write(record);
  WipeText(record);
}

void AnswerPrinter::Message(uint32_t id, std::string_view body, std::string_view from) {
  if (format_ == Format::kJson) {
    Json value{{"message", id}};
    Json embedded = Json::parse(body, nullptr, false);
    if (embedded.is_discarded()) {
      value["body"] = std::string(body);
    } else {
      value["body"] = std::move(embedded);
    }
    if (!from.empty()) value["from"] = std::string(from);
    Write(Dump(value));
  } else {
    Write("message " + std::to_string(id) + " " + std::string(body));
  }
}

void AnswerPrinter::Text(std::string_view text, bool endLine) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (endLine) std::fputc('\n', stdout);
  std::fflush(stdout);
}

void AnswerPrinter::Error(std::string_view message, size_t line) {
  std::string text;
  if (format_ == Format::kJson) {
    Json value{{"error", std::string(message)}};
    if (line != 0) value["line"] = line;
    text = Dump(value);
  } else {
    text = "varnctl: ";
    if (line != 0) text += "line " + std::to_string(line) + ": ";
    text += message;
  }
  // Taken here directly because mutex_ is not recursive: calling Text or Write while holding it
  // would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void AnswerPrinter::Write(std::string_view record) { Text(record, true); }
