#include "tools/varnfuzz/body_maker.h"

#include <cstdio>

#include "platform/encoding.h"
#include "service/ipc_ids.h"

namespace VarnFuzz {
namespace {

constexpr size_t kBigString = 64 * 1024;
constexpr size_t kHugeString = 1024 * 1024;
constexpr uint32_t kHugePercent = 2;  // of the strings that are made big
constexpr size_t kEntryIdHexDigits = 32;
constexpr size_t kJoinTokenHexDigits = 64;

const std::string kWordAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::string kPrintable =
    " !#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
const std::string kHex = "0123456789abcdef";

// A JSON string literal holding `bytes` as they are: quote, backslash and control bytes
// escaped, bytes from 0x80 up passed unchanged (so invalid UTF-8 reaches the parser).
std::string Quote(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Plain char may be signed. Without the cast, bytes from 0x80 up would be negative, fall below
    // 0x20 and be escaped instead of passed through.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string DeepNesting(FuzzRandom& random) {
  // The depth counts repetitions of the opener. Form 2 opens an array and an object each time, so
  // 100000 repetitions nest 200000 levels.
  const size_t depth =
      static_cast<size_t>(random.Pick(std::vector<uint64_t>{64, 1000, 10000, 100000}));
  const int form = static_cast<int>(random.Below(3));
  std::string open;
  std::string close;
  if (form == 0) {
    open.assign(depth, '[');
    close.assign(depth, ']');
  } else {
    const std::string opener = form == 1 ? "{\"1\":" : "[{\"2\":";
    const std::string closer = form == 1 ? "}" : "}]";
    for (size_t i = 0; i < depth; ++i) open += opener;
    for (size_t i = 0; i < depth; ++i) close += closer;
    // A member needs a value, so the object forms get a 0 at the centre, as in {"1":{"1":0}}. The
    // array form is complete without one.
    open += "0";
  }
  // The cut leaves half of the closers: at depth 64 the array form keeps 32 of its 64 brackets.
  if (random.Percent(10)) close.resize(close.size() / 2);  // and never closed
  return open + close;
}

std::string BigText(FuzzRandom& random) {
  const size_t size = random.Percent(kHugePercent) ? kHugeString : kBigString;
  return std::string(size, random.Pick({"A", "\xC3\xA9", "%", " "})[0]);
}

// Strings of the right kind whose contents are odd: empty, big, invalid UTF-8, escapes
// that make zero bytes or lone surrogates.
std::string OddString(FuzzRandom& random) {
  switch (random.Below(9)) {
    case 0:
      return "\"\"";
    case 1:
      return Quote(BigText(random));
    case 2:
      // In order: an overlong slash, an encoded surrogate, a code point above U+10FFFF, an
      // impossible byte, a lone continuation byte, two sequences cut short, and two more
      // impossible bytes.
      return "\"" +
             std::string(random.Pick({"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                                      "\x80", "\xE2\x82", "a\xF0\x9F", "\xFE\xFE"})) +
             "\"";
    case 3:
      // The bytes may include a quote, a backslash or a control byte, so the literal can end early
      // and break the syntax of the whole body.
      return "\"" + random.Bytes(random.Between(1, 64)) + "\"";  // raw, unescaped
    case 4:
      // The pool mixes valid escapes (a zero byte, the pair for U+10FFFF) with lone or swapped
      // surrogates, escapes JSON does not know or that are too short, a literal whose closing
      // quote is escaped, and a raw tab.
      return random.Pick({"\"\\u0000\"", "\"a\\u0000b\"", "\"\\ud800\"", "\"\\udc00\\ud800\"",
                          "\"\\uDBFF\\uDFFF\"", "\"\\x41\"", "\"\\u12\"", "\"\\\"", "\"\t\""});
    case 5:
      return Quote(random.Bytes(random.Between(1, 200)));  // escaped, maybe invalid UTF-8
    case 6:
      return Quote("\xEF\xBB\xBF" + random.FromAlphabet(8, kWordAlphabet));
    case 7:
      // Quote doubles each backslash, so three of them become six in the text and decode to three
      // again.
      return Quote(std::string(random.Between(1, 4), '\\'));
    default:
      return Quote(random.FromAlphabet(random.Between(1, 40), kPrintable));
  }
}

// Numbers (and near-numbers) at and beyond the 32-bit and 64-bit edges, floating values.
std::string EdgeNumber(FuzzRandom& random) {
  // The entries are pasted without quotes. Those JSON does not allow, such as 00, +1 or NaN,
  // therefore make the whole body unparsable, while 1e309 is valid syntax but too large for a
  // double.
  return random.Pick({"0",
                      "-0",
                      "0.0",
                      "1",
                      "-1",
                      "2.9",
                      "-0.9",
                      "-1.5",
                      "0.5",
                      "1e10",
                      "1E2",
                      "1e308",
                      "-1e308",
                      "1e309",
                      "-1e309",
                      "1E-400",
                      "2147483647",
                      "2147483648",
                      "-2147483648",
                      "-2147483649",
                      "4294967295",
                      "4294967296",
                      "4294967295.5",
                      "-4294967296",
                      "9223372036854775807",
                      "9223372036854775808",
                      "-9223372036854775808",
                      "-9223372036854775809",
                      "18446744073709551615",
                      "18446744073709551616",
                      "123456789012345678901234567890",
                      "true",
                      "false",
                      "00",
                      "01",
                      "+1",
                      ".5",
                      "1.",
                      "0x10",
                      "NaN",
                      "Infinity",
                      "-"});
}

std::string WrongKind(FuzzRandom& random) {
  return random.Pick({"null", "true", "false", "0", "-1", "1.5", "\"x\"", "\"1\"", "[]", "{}",
                      "[1,2]", "{\"1\":\"x\"}", "[\"x\"]", "\"\""});
}

// The pool of WrongKind without its three string literals. Mutate uses it for path members, so a
// string added here would reach the host as a path.
std::string WrongKindNotText(FuzzRandom& random) {
  return random.Pick(
      {"null", "true", "false", "0", "-1", "1.5", "[]", "{}", "[1,2]", "{\"1\":\"x\"}", "[\"x\"]"});
}

std::string NotBase64(FuzzRandom& random) {
  switch (random.Below(4)) {
    case 0:
      // Not every entry is malformed: AAAA is proper Base64, so it tests what follows the decoding
      // rather than the decoder.
      return Quote(
          random.Pick({"!!!!", "abc", "====", "A===", "QQ", "Zm9v\n", "Zm9v YmFy", "Zm9v=YmFy",
                       "-_-_", "\xC3\xBF\xC3\xBF", "AAAA", "A", "Zm8=Zm8=", "Zm9v\r\nYmFy", "*"}));
    case 1: {  // valid Base64 of random bytes: decodes, but to anything
      const std::string bytes = random.Bytes(random.Between(1, 64));
      return Quote(Qn::Base64Encode(bytes.data(), bytes.size()));
    }
    case 2:
      // Both sizes are multiples of four, so this is well-formed Base64 that is merely very long.
      return Quote(std::string(random.Percent(10) ? kHugeString : kBigString, 'A'));
    default:
      return Quote(random.FromAlphabet(random.Between(1, 60), kPrintable));
  }
}

}  // namespace

// Names go through Quote but values are copied as they stand, so each value must already be JSON
// text, with its own quotes if it is a string. The members ("1", "x" in quotes) and ("2", 0) give
// {"1":"x","2":0}.
std::string Serialise(const Members& members) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += ',';
    out += Quote(members[i].first) + ":" + members[i].second;
  }
  return out + "}";
}

// The targets must hold at least one session. For an empty list Below returns 0, and
// SessionIdValue and ValidSecret use the result as an index without a check.
size_t BodyMaker::PickSession() {
  return static_cast<size_t>(random_.Below(targets_.sessionIds.size()));
}

Members BodyMaker::WellFormed(const ShellCommand& command, size_t session) {
  Members members;
  if (command.namesSession) members.emplace_back("1", SessionIdValue(session));
  for (const ShellArgument& argument : command.arguments) {
    // Names are positions counted from 1, and the size is read before the new member is added.
    // With a session id as "1", the first argument becomes "2"; without one it becomes "1".
    members.emplace_back(std::to_string(members.size() + 1),
                         ValidValue(command, argument, session));
  }
  return members;
}

// Expects the list just as WellFormed made it for the same command, because KindAt and IsPath find
// the argument by position. After a removal or an insertion the positions no longer match the
// table, so a second call could take a path for ordinary text and replace it with any string.
void BodyMaker::Mutate(Members& members, const ShellCommand& command) {
  const size_t choice = static_cast<size_t>(random_.Below(9));
  if (members.empty() || choice == 8) {
    AddExtraMembers(members);
    return;
  }
  const size_t position = static_cast<size_t>(random_.Below(members.size()));
  std::string& value = members[position].second;
  const ShellArgKind kind = KindAt(command, position);
  // Choices 1 to 5 are those that could put arbitrary text in place of the path. The others are
  // harmless to it: 0 removes the member, 6 renames it and keeps its value, and 7 writes an
  // unquoted number or word.
  if (IsPath(command, position) && choice >= 1 && choice <= 5) {
    // A path stays a path into the scratch folder (or no text at all): a text of
    // another form would be a file relative to the host's current folder.
    value = random_.Percent(30) ? WrongKindNotText(random_) : OddPath();
    return;
  }
  switch (choice) {
    case 0:
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(position));
      break;
    case 1:
      value = WrongKind(random_);
      break;
    case 2:
      // Each kind gets values of its own sort that are odd, so they pass a plain type check more
      // often than those of WrongKind do.
      value = (kind == ShellArgKind::kText || kind == ShellArgKind::kSecret)
                  ? OddString(random_)
                  : EdgeNumber(random_);
      break;
    case 3:
      value = kind == ShellArgKind::kSecret ? NotBase64(random_) : OddString(random_);
      break;
    case 4:
      value = DeepNesting(random_);
      break;
    case 5: {  // the same member twice, one of the two odd
      // The name is copied into a separate member first, because growing the vector may move its
      // elements and leave references into it, value included, dangling.
      Member odd = {members[position].first, WrongKind(random_)};
      if (random_.Percent(50)) {
        members.push_back(odd);
      } else {
        // The place decides which copy wins. Inserted here, the odd one comes before the original
        // and loses in a parser that keeps the last duplicate; appended, it wins there.
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(position), odd);
      }
      break;
    }
    case 6:
      // Near misses of the name "1", among them a full-width digit and a trailing control byte.
      // Whatever the position, the member loses its own name, so the body lacks one member and has
      // a stray one.
      members[position].first =
          random_.Pick({"01", "1.0", " 1", "1 ", "+1", "-1", "", "\xEF\xBC\x91", "1\x01"});
      break;
    default:
      value = EdgeNumber(random_);
      break;
  }
}

std::string BodyMaker::NonObject(Members members) {
  switch (random_.Below(8)) {
    case 0:
      return "[]";
    case 1: {
      std::string out = "[";
      // Only the values are kept, in their order: {"1":"x","2":0} turns into ["x",0].
      for (size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i].second;
      return out + "]";
    }
    case 2:
      return random_.Pick({"\"text\"", "42", "-0", "null", "true", "false", "\"\"", "1e400"});
    case 3:
      return random_.Pick({" ", " \t\r\n", "\n"});
    case 4:
      return Quote(Serialise(members));  // the object, as a string
    default:
      // Draws 5, 6 and 7 end here, so three bodies in eight are deeply nested.
      return DeepNesting(random_);
  }
}

std::string BodyMaker::Damage(std::string text) {
  switch (random_.Below(10)) {
    case 0:
      // The cut is strictly shorter than the text: eight bytes keep between 0 and 7. Empty text
      // stays empty, since Below(0) is 0.
      return text.substr(0, static_cast<size_t>(random_.Below(text.size())));
    case 1:
      return text + random_.Pick({"x", "}", "{}", ",", "// c", "/*c*/", "\n{}", "]", "\"", "0"});
    case 2:
      return text + std::string(1, '\0');
    case 3:
      return "\xEF\xBB\xBF" + text;
    case 4:
      return "/*c*/" + text;
    case 5:
      for (char& c : text) {
        if (c == '"') c = '\'';
      }
      return text;
    case 6: {
      // The empty check is needed because there would be no byte to replace. The new byte may
      // equal the old one, which leaves the text unchanged.
      if (!text.empty()) text[random_.Below(text.size())] = static_cast<char>(random_.Below(256));
      return text;
    }
    case 7: {
      // The bound is one more than the size so that the zero byte can also land after the last
      // character.
      text.insert(static_cast<size_t>(random_.Below(text.size() + 1)), 1, '\0');
      return text;
    }
    case 8:
      return text + text;
    default:
      return " \r\n\t" + text + " \n";  // white space around: still valid
  }
}

std::string BodyMaker::SessionIdValue(size_t session) {
  return Quote(targets_.sessionIds[session]);
}

// Translates a member's position into its entry in the argument table, and gives null for the
// session id and for positions past the table. With a session and two arguments, positions 1 and 2
// give entries 0 and 1, while 0 and 3 give null.
const ShellArgument* BodyMaker::ArgumentAt(const ShellCommand& command, size_t position) {
  const size_t first = command.namesSession ? 1 : 0;
  // The first test must come before the subtraction, which would wrap around for position 0 of a
  // command that names a session.
  if (position < first || position - first >= command.arguments.size()) return nullptr;
  return &command.arguments[position - first];
}

bool BodyMaker::IsPath(const ShellCommand& command, size_t position) {
  const ShellArgument* argument = ArgumentAt(command, position);
  // Paths are recognised by argument name alone. A new path argument under another name must be
  // added here and in ValidText, or Mutate will treat it as ordinary text.
  return argument != nullptr && (argument->name == "target" || argument->name == "source");
}

std::string BodyMaker::OddPath() {
  switch (random_.Below(4)) {
    case 0:
      return "\"\"";
    case 1:
      return Quote(targets_.scratchFolder + "\\" + BigText(random_));
    case 2:
      return Quote(targets_.scratchFolder + "\\" + random_.Bytes(random_.Between(1, 24)));
    default:
      return Quote(targets_.scratchFolder + "\\");  // the folder itself
  }
}

ShellArgKind BodyMaker::KindAt(const ShellCommand& command, size_t position) {
  const ShellArgument* argument = ArgumentAt(command, position);
  // The session id has no table entry and counts as text, so it gets odd strings rather than odd
  // numbers.
  return argument != nullptr ? argument->kind : ShellArgKind::kText;
}

std::string BodyMaker::ValidText(const ShellCommand& command, const ShellArgument& argument) {
  const std::string_view name = argument.name;
  if (name == "reference") {
    return Quote(random_.Percent(80) ? random_.FromAlphabet(kEntryIdHexDigits, kHex)
                                     : random_.FromAlphabet(8, kWordAlphabet));
  }
  if (name == "entry") {
    std::string entry = "{\"title\":" + Quote(random_.FromAlphabet(8, kWordAlphabet)) +
                        ",\"url\":\"https://" + random_.FromAlphabet(5, "abcxyz") +
                        ".example.com/\",\"username\":\"u\",\"password\":" +
                        Quote(random_.FromAlphabet(random_.Between(1, 24), kPrintable));
    if (command.id == Qn::Varn::Ipc::RequestId::kUpdateEntry || random_.Percent(20)) {
      entry += ",\"id\":" + Quote(random_.FromAlphabet(kEntryIdHexDigits, kHex));
    }
    if (random_.Percent(10)) entry += ",\"notes\":42";
    return Quote(random_.Percent(90) ? entry + "}" : random_.FromAlphabet(12, kPrintable));
  }
  if (name == "url") {
    return Quote(
        random_.Pick({"https://mail.example.com/login", "http://example.com", "example.com",
                      "https://a.b.co.uk/x", "http://[::1]:80/", "http://127.0.0.1/", "https://",
                      "not a url", "file:///C:/x", "https://com/"}));
  }
  if (name == "name") {
    return Quote(random_.Percent(60)
                     ? std::string(random_.Pick(
                           {"Autolock", "EncryptionToken", "x", "varnfuzz", "autolock"}))
                     : random_.FromAlphabet(random_.Between(1, 16), kWordAlphabet));
  }
  if (name == "target" || name == "source") {
    const std::string leaf = "fuzz_" + std::to_string(random_.Below(4)) +
                             std::string(random_.Pick({".dat", ".json", ".csv"}));
    return Quote(targets_.scratchFolder + (random_.Percent(10) ? "\\missing\\" : "\\") + leaf);
  }
  if (name == "join-token") return Quote(random_.FromAlphabet(kJoinTokenHexDigits, kHex));
  if (name == "qr-code") {
    const std::string bytes = random_.Bytes(random_.Between(1, 80));
    return Quote("QNVQR1:" + Qn::Base64Encode(bytes.data(), bytes.size()));
  }
  return Quote(random_.FromAlphabet(random_.Between(1, 16), kWordAlphabet));
}

std::string BodyMaker::ValidSecret(size_t session) {
  std::string plain;
  switch (random_.Below(7)) {
    // Two draws of seven use the known password, so a good share of the requests can get past a
    // password check.
    case 0:
    case 1:
      plain = targets_.knownPassword;
      break;
    case 2:
      plain = random_.FromAlphabet(random_.Between(1, 40), kPrintable);
      break;
    case 3:
      plain = random_.Bytes(random_.Between(1, 64));
      break;
    case 4:
      plain = std::string(4096, 'p');
      break;
    case 5:
      // One accented letter is a single code point and the other is a letter plus a combining
      // mark, so comparing the password after normalisation differs from comparing its bytes.
      plain = "p\xC3\xA4sswo\xCC\x88rd";
      break;
    default:
      plain = "ABCD-EFGH-IJKL-MNOP";
      break;
  }
  // The session must be the one whose id the body names, since tokens and sessionIds are indexed
  // by the same position. The plain text is wiped only once it has been encoded.
  std::string encoded = targets_.tokens[session].Encode(plain);
  WipeText(plain);
  return Quote(encoded);
}

void BodyMaker::AddExtraMembers(Members& members) {
  const size_t count = static_cast<size_t>(random_.Between(1, 4));
  for (size_t i = 0; i < count; ++i) {
    // Names are drawn independently, so the same one can be added twice and the body then holds
    // duplicates.
    members.emplace_back(random_.Pick({"0", "9", "99999999999", "-1", "x", "1e0", ""}),
                         random_.Percent(50) ? WrongKind(random_) : OddString(random_));
  }
}

std::string BodyMaker::ValidValue(const ShellCommand& command, const ShellArgument& argument,
                                  size_t session) {
  switch (argument.kind) {
    case ShellArgKind::kText:
      return ValidText(command, argument);
    case ShellArgKind::kSecret:
      return ValidSecret(session);
    case ShellArgKind::kNumber:
      // The creation value is an iteration count: the cheapest one mostly, so that a
      // created storage opens quickly.
      if (command.id == Qn::Varn::Ipc::RequestId::kCreateStorage) {
        return random_.Percent(90) ? "1000"
                                   : random_.Pick({"0", "999", "4294967295", "10000001"});
      }
      return random_.Pick({"0", "1", "2", "7", "100", "1000", "65535", "4294967295"});
    case ShellArgKind::kSignedNumber:
      return random_.Pick({"-1", "0", "1", "4", "8", "16", "64", "1024", "1025", "2147483647"});
    case ShellArgKind::kEnumeration:
      return random_.Pick({"0", "1", "2", "-1", "7"});
    case ShellArgKind::kFlag:
      return random_.Percent(70) ? "true" : "false";
  }
  return "null";
}

}  // namespace VarnFuzz
