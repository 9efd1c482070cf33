// Qualified names from the compiler's signatures, and their tidying for the line.
#include "logging/function_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a function name gets from a compiler signature to the prefix of a log line.
// QualifyFunctionName reduces a signature to its qualified name, and TidyFunctionName shortens
// that name and appends ": ". Two tables feed both functions with fixed strings, and the functions
// of Probe then expand QN_ORB_FUNCTION_NAME, so that signatures of the compiler in use take the
// same path.
struct QualifyCase {
  const char* pretty;
  const char* qualified;
};

// Return type, parameters, qualifiers and the "[with ...]" list are dropped, while template
// arguments within the name stay. Lambdas are numbered by nesting depth and lose their parameters,
// and only the innermost gets "::operator()": a lambda inside a lambda ends in
// "<lambda_1>::<lambda_2>::operator()". Rows with operators or function pointers are there because
// their parentheses and angle brackets do not mark the parameter list or template arguments.
TEST(QualifyFunctionName, TurnsCompilerSignaturesIntoQualifiedNames) {
  const QualifyCase cases[] = {
      {"virtual int32_t VarnApiPlugin::PluginMain()", "VarnApiPlugin::PluginMain"},
      {"bool Qn::Varn::Ipc::Server::ValidateMessage(const wchar_t*, int) const",
       "Qn::Varn::Ipc::Server::ValidateMessage"},
      {"void {anonymous}::DelayLoad()", "`anonymous-namespace'::DelayLoad"},
      {"Qn::Varn::Ipc::Server::Server()", "Qn::Varn::Ipc::Server::Server"},
      {"Qn::Varn::Ipc::Server::~Server()", "Qn::Varn::Ipc::Server::~Server"},
      {"static void Qn::Varn::Ipc::Server::ValidateMessage(const wchar_t*, int) const::Local::Run()",
       "Qn::Varn::Ipc::Server::ValidateMessage::Local::Run"},
      {"VarnApiPlugin::PluginInitialize()::<lambda()>",
       "VarnApiPlugin::PluginInitialize::<lambda_1>::operator()"},
      {"VarnApiPlugin::PluginInitialize()::<lambda(int)>::<lambda(const std::map<int, int>&)>",
       "VarnApiPlugin::PluginInitialize::<lambda_1>::<lambda_2>::operator()"},
      {"{anonymous}::<lambda(int)>", "`anonymous-namespace'::<lambda_1>::operator()"},
      {"T Qn::Varn::Ipc::Server::Get(T) [with T = std::__cxx11::basic_string<char>]",
       "Qn::Varn::Ipc::Server::Get"},
      {"std::map<std::__cxx11::basic_string<char>, int> Qn::Reader::Read(int (*)(int))",
       "Qn::Reader::Read"},
      {"bool Qn::Version::operator==(const Qn::Version&) const", "Qn::Version::operator=="},
      {"bool Qn::Version::operator<(const Qn::Version&) const", "Qn::Version::operator<"},
      {"std::ostream& Qn::operator<<(std::ostream&, const Qn::Version&)", "Qn::operator<<"},
      {"void Qn::Task::operator()()", "Qn::Task::operator()"},
      {"Qn::Handle::operator bool() const", "Qn::Handle::operator bool"},
      {"const char* Qn::Box<T>::Name() [with T = int]", "Qn::Box<T>::Name"},
      {"int main()", "main"},
      // Return types that are not a plain word before the name.
      {"decltype(auto) Qn::Varn::Ipc::Server::Get()", "Qn::Varn::Ipc::Server::Get"},
      {"decltype (t.size()) Qn::Call(T&) [with T = std::vector<int>; decltype (t.size()) = unsigned int]",
       "Qn::Call"},
      {"static std::string (* Qn::Reader::Handler(int))(const char*)", "Qn::Reader::Handler"},
      {"static int (& Qn::Reader::Table())[3]", "Qn::Reader::Table"},
      {"void (Qn::Reader::* Qn::Reader::Member() const)()", "Qn::Reader::Member"},
      {"decltype(auto) Qn::Reader::Read()::<lambda()>", "Qn::Reader::Read::<lambda_1>::operator()"},
      // Names that are already qualified come back unchanged.
      {"VarnApiPlugin::OnCreateSession", "VarnApiPlugin::OnCreateSession"},
      {"`anonymous-namespace'::DelayLoad", "`anonymous-namespace'::DelayLoad"},
      {"VarnApiPlugin::PluginInitialize::<lambda_1>::operator()",
       "VarnApiPlugin::PluginInitialize::<lambda_1>::operator()"},
      {"", ""},
  };
  for (const QualifyCase& c : cases) {
    // The input is printed on failure, since the line number is the same for every row.
    EXPECT_EQ(QnOrbLogging::QualifyFunctionName(c.pretty), c.qualified) << c.pretty;
  }
}

struct TidyCase {
  const char* name;
  const char* tidy;
};

// A leading anonymous namespace goes but its "::" stays, which gives "::DelayLoad: ". From a
// lambda, the number and the call operator go, with or without a blank before "()". The row "()"
// passes the ending test but holds no lambda, so it is kept and only gets ": ".
TEST(TidyFunctionName, ShortensQualifiedNamesForTheLine) {
  const TidyCase cases[] = {
      {"VarnApiPlugin::PluginMain", "VarnApiPlugin::PluginMain: "},
      {"`anonymous-namespace'::DelayLoad", "::DelayLoad: "},
      {"VarnApiPlugin::PluginInitialize::<lambda_1a2b3c>::operator ()",
       "VarnApiPlugin::PluginInitialize::<lambda>: "},
      {"VarnApiPlugin::PluginInitialize::<lambda_1>::operator()", "VarnApiPlugin::PluginInitialize::<lambda>: "},
      // Only names ending in "()" are searched for a lambda.
      {"Qn::<lambda_1>::Helper", "Qn::<lambda_1>::Helper: "},
      // The prefix (21 characters) is removed only at the start.
      {"`anonymous-namespace'", ": "},
      {"Qn::`anonymous-namespace'::Run", "Qn::`anonymous-namespace'::Run: "},
      {"()", "(): "},
      {"", ""},
  };
  for (const TidyCase& c : cases) EXPECT_EQ(QnOrbLogging::TidyFunctionName(c.name), c.tidy) << c.name;
  // A null name counts as an empty one and yields no separator either.
  EXPECT_EQ(QnOrbLogging::TidyFunctionName(nullptr), "");
}

// The names the macro gives real functions of each kind.
std::string NameInAnonymousNamespace() { return QN_ORB_FUNCTION_NAME; }

}  // namespace

namespace Qn::LogTest {
// Each member has a signature of a different shape. The macro names the function whose body it is
// expanded in, so it has to stand in each body and cannot move to a shared helper.
class Probe {
 public:
  virtual ~Probe() = default;
  virtual std::string Method(int) const { return QN_ORB_FUNCTION_NAME; }
  std::string FromLambda() {
    // Expanded inside the lambda, the macro yields the lambda's name and not that of FromLambda.
    auto lambda = [](int) { return std::string(QN_ORB_FUNCTION_NAME); };
    return lambda(1);
  }
  template <typename T>
  std::string Templated(T) {
    // As a template instance, this function can have its template arguments listed in the
    // signature; they must not reach the name.
    return QN_ORB_FUNCTION_NAME;
  }
  // The return type itself contains parentheses, which must not be taken for the parameter list.
  decltype(auto) Deduced() { return std::string(QN_ORB_FUNCTION_NAME); }
  static const char* PointerReturnerName() {
    // The variable is static because a local struct cannot use automatic variables of the
    // enclosing function.
    static const char* name = nullptr;
    struct Local {
      static void (*Get())() {
        // Get must return a function pointer to have the wanted signature, so the name leaves
        // through the variable. It is read after Get has returned, so the macro's result has to
        // outlive the call.
        name = QN_ORB_FUNCTION_NAME;
        return nullptr;
      }
    };
    // Without this call the name would still be null.
    Local::Get();
    return name;
  }
};
}  // namespace Qn::LogTest

namespace {

TEST(QnOrbFunctionName, NamesRealFunctionsAtCompileTime) {
  Qn::LogTest::Probe probe;
  EXPECT_EQ(probe.Method(0), "Qn::LogTest::Probe::Method");
  EXPECT_EQ(probe.FromLambda(), "Qn::LogTest::Probe::FromLambda::<lambda_1>::operator()");
  // Both steps in a row: the qualified name ends in "()", which lets the tidying find the lambda
  // and cut its number and call operator.
  EXPECT_EQ(QnOrbLogging::TidyFunctionName(probe.FromLambda().c_str()), "Qn::LogTest::Probe::FromLambda::<lambda>: ");
  EXPECT_EQ(probe.Templated(std::wstring()), "Qn::LogTest::Probe::Templated");
  EXPECT_EQ(probe.Deduced(), "Qn::LogTest::Probe::Deduced");
  EXPECT_STREQ(Qn::LogTest::Probe::PointerReturnerName(),
               "Qn::LogTest::Probe::PointerReturnerName::Local::Get");
  EXPECT_EQ(NameInAnonymousNamespace(), "`anonymous-namespace'::NameInAnonymousNamespace");
}

}  // namespace
