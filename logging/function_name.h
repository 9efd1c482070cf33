// Function names as they appear in log lines.
//
// QualifyFunctionName turns the compiler's full signature of a function (GCC's
// __PRETTY_FUNCTION__, e.g. "virtual int Qn::Varn::Ipc::Server::ValidateMessage(const
// wchar_t*) const") into the qualified name the log shows ("Qn::Varn::Ipc::Server::
// ValidateMessage"): return type, parameter lists, qualifiers and template bindings are
// dropped; the anonymous namespace is spelled "`anonymous-namespace'"; a lambda becomes
// a "<lambda_N>" segment and its call operator "::operator()". A name that is already
// qualified comes back unchanged. The conversion is constexpr, so QN_ORB_LOG gets its
// name at compile time (QualifiedNameOf) and a call site pays nothing for it.
//
// TidyFunctionName shortens a qualified name for the line: it drops the anonymous-
// namespace prefix, cuts a lambda's call operator after "<lambda" and closes it with
// ">", and appends ": ". An absent or empty name gives "".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace QnOrbLogging {

// The 21 characters that name the anonymous namespace in a qualified name.
inline constexpr std::string_view kAnonymousNamespacePrefix = "`anonymous-namespace'";

std::string TidyFunctionName(const char* name);

namespace detail {

// Output of the conversion: counts characters or stores them.
struct NameSink {
  char* out = nullptr;
  size_t length = 0;
  constexpr void Put(char c) {
    if (out) out[length] = c;
    ++length;
  }
  constexpr void Put(std::string_view s) {
    for (char c : s) Put(c);
  }
};

constexpr bool StartsWithAt(std::string_view s, size_t i, std::string_view what) {
  return s.size() >= i && s.substr(i).starts_with(what);
}

constexpr bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// Length of the operator symbol after the keyword "operator" at i ("()", "==", "<<=", " new",
// a conversion target ...): everything up to the parameter list.
constexpr size_t OperatorEnd(std::string_view s, size_t i) {
  size_t j = i + 8;  // past "operator"
  if (StartsWithAt(s, j, "()")) return j + 2;
  while (j < s.size() && s[j] != '(') {
    if (s[j] == '<' && j > i + 8 && IsIdentifierChar(s[j - 1])) {
      // A conversion operator to a template type: skip its argument list.
      int depth = 0;
      for (; j < s.size(); ++j) {
        if (s[j] == '<') ++depth;
        if (s[j] == '>' && --depth == 0) break;
      }
    }
    ++j;
  }
  return j;
}

constexpr bool IsOperatorAt(std::string_view s, size_t i) {
  return StartsWithAt(s, i, "operator") && (i == 0 || !IsIdentifierChar(s[i - 1])) &&
         (i + 8 >= s.size() || !IsIdentifierChar(s[i + 8]));
}

// Index just past the bracket that closes the one opened at i ('(' or '<').
constexpr size_t MatchingEnd(std::string_view s, size_t i) {
  int depth = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (IsOperatorAt(s, j)) {
      j = OperatorEnd(s, j) - 1;
      continue;
    }
    const char c = s[j];
    if (c == '(' || c == '<' || c == '[') ++depth;
    if (c == ')' || c == '>' || c == ']') {
      if (--depth == 0) return j + 1;
    }
  }
  return s.size();
}

// True when the bracket at i opens the operand of "decltype" ("decltype(auto)",
// "decltype (t.size())"), which belongs to the return type.
constexpr bool OpensDecltype(std::string_view s, size_t i) {
  size_t j = i;
  if (j > 0 && s[j - 1] == ' ') --j;
  return j >= 8 && s.substr(j - 8, 8) == "decltype" && (j == 8 || !IsIdentifierChar(s[j - 9]));
}

// Where the qualified name begins: after the return type and the specifiers, that is
// after the last top-level space before the first top-level parameter list. A function
// that returns a function pointer or an array reference has its name inside a
// parenthesised declarator ("R (* Qn::Get(int))(char)"); the name is looked for there.
constexpr size_t NameStart(std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsOperatorAt(s, i)) {
      i = OperatorEnd(s, i);
      if (i >= s.size() || s[i] == '(') return start;
      continue;
    }
    const char c = s[i];
    if (c == '(' && OpensDecltype(s, i)) {
      i = MatchingEnd(s, i) - 1;
      continue;
    }
    if (c == '(') {
      const size_t end = MatchingEnd(s, i);
      if (end < s.size() && (s[end] == '(' || s[end] == '[') && i + 2 < end) {
        return i + 1 + NameStart(s.substr(i + 1, end - i - 2));
      }
      return start;
    }
    if (c == '<' && StartsWithAt(s, i, "<lambda")) return start;
    if (c == '<' || c == '[') {
      i = MatchingEnd(s, i) - 1;
      continue;
    }
    if (c == ' ') start = i + 1;
  }
  return start;
}

constexpr void Qualify(std::string_view s, NameSink& sink) {
  // "T Foo::Get(T) [with T = int]": the template bindings are not part of the name.
  if (s.ends_with("]")) {
    const size_t with = s.rfind(" [with ");
    if (with != std::string_view::npos) s = s.substr(0, with);
  }
  size_t i = NameStart(s);
  unsigned lambdas = 0;
  bool lastWasLambda = false;
  while (i < s.size()) {
    lastWasLambda = false;
    if (StartsWithAt(s, i, "{anonymous}")) {
      sink.Put(kAnonymousNamespacePrefix);
      i += 11;
    } else if (StartsWithAt(s, i, "<lambda(") || StartsWithAt(s, i, "<lambda>")) {
      sink.Put("<lambda_");
      sink.Put(static_cast<char>('0' + (++lambdas % 10)));
      sink.Put('>');
      i = MatchingEnd(s, i);
      lastWasLambda = true;
    } else {
      // One scope or function name, with its template arguments.
      while (i < s.size()) {
        if (IsOperatorAt(s, i)) {
          const size_t end = OperatorEnd(s, i);
          sink.Put(s.substr(i, end - i));
          i = end;
          break;
        }
        const char c = s[i];
        if (c == '(' || c == ' ' || StartsWithAt(s, i, "::")) break;
        if (c == '<') {
          const size_t end = MatchingEnd(s, i);
          sink.Put(s.substr(i, end - i));
          i = end;
          continue;
        }
        sink.Put(c);
        ++i;
      }
    }
    // Parameter list and qualifiers (" const", " &&", " noexcept") up to the next scope.
    if (i < s.size() && s[i] == '(') i = MatchingEnd(s, i);
    while (i < s.size() && !StartsWithAt(s, i, "::")) {
      if (s[i] == '(' || s[i] == '<') {
        i = MatchingEnd(s, i);
      } else {
        ++i;
      }
    }
    if (i >= s.size()) break;
    sink.Put("::");
    i += 2;
  }
  if (lastWasLambda) sink.Put("::operator()");
}

constexpr size_t QualifiedLength(std::string_view pretty) {
  NameSink sink;
  Qualify(pretty, sink);
  return sink.length;
}

template <size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(const char (&source)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = source[i];
  }
  constexpr std::string_view View() const { return std::string_view(text, N - 1); }
};

template <size_t N>
struct QualifiedText {
  char text[N + 1] = {};
};

template <FixedName Pretty>
struct QualifiedNameOf {
  static constexpr size_t kLength = QualifiedLength(Pretty.View());
  static constexpr QualifiedText<kLength> kValue = [] {
    QualifiedText<kLength> result;
    NameSink sink{result.text, 0};
    Qualify(Pretty.View(), sink);
    return result;
  }();
};

}  // namespace detail

// Runtime form of the conversion, for names not known at compile time.
std::string QualifyFunctionName(std::string_view prettyFunction);

}  // namespace QnOrbLogging

// The qualified name of the enclosing function, as a constant narrow string.
#define QN_ORB_FUNCTION_NAME \
  (::QnOrbLogging::detail::QualifiedNameOf<__PRETTY_FUNCTION__>::kValue.text)
