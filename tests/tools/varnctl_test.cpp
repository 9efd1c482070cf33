// varnctl.exe as a process: what `send` prints and its exit codes, the command line as
// people write it (options on either side of the command, --version, help anywhere,
// unknown words named with a hint, --json), the status table against the README's, and
// the usage texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "standin/ipc/ipc_frame.h"
#include "tests/support/ipc_test_util.h"
#include "varn_version.h"

namespace {

// The test picks the status by the id it sends: `send 7` comes back as "status 7". A request
// without a body gets no response either, so `send 21` yields a status alone.
uint32_t __stdcall Answer(uint32_t id, const void* body, uint32_t size, void* message, void*) {
  // Echoes the body with the id as status; id 2 answers without a response.
  if (id != 2 && body != nullptr) QnIPC_MessageSetResponse(message, body, size);
  return id;
}

// Runs a server inside the test process for each case, so varnctl can be tested against known
// answers without the host or the plug-in.
class VarnctlTest : public testing::Test {
 protected:
  void SetUp() override {
    // A name of its own for each case keeps a varnctl started here from reaching another test's
    // server.
    ns_ = UniqueName(L"Varnctl");
    // A failed ASSERT in SetUp skips the test body, so no case runs against a server that is not
    // there. TearDown is still called.
    ASSERT_EQ(QnIPC_RunServer(&server_, ns_.c_str(), L"Target", 4, &Answer, nullptr, 0), QnIPC_Ok);
  }
  void TearDown() override { QnIPC_StopServer(server_); }

  // Adds no namespace or channel: a case that wants the fixture's server must pass both itself.
  int Varnctl(const std::wstring& arguments, std::string& output) {
    return IpcTest::RunCaptured(L"\"" + ExeDirectory() + L"\\varnctl.exe\" " + arguments,
                                output);
  }

  std::wstring ns_;
  // Zero until the server runs, so TearDown passes a defined value even if the start failed.
  uint32_t server_ = 0;
};

TEST_F(VarnctlTest, SendPrintsStatusAndResponse) {
  const std::wstring target = L"--namespace " + ns_ + L" --channel Target send ";
  std::string output;
  // Two layers of escaping: the C++ literal yields {\"1\":\"x\"}, and the command line's rules
  // turn each \" into a plain quote, so varnctl receives {"1":"x"}.
  EXPECT_EQ(Varnctl(target + L"7 {\\\"1\\\":\\\"x\\\"}", output), 0);
  EXPECT_EQ(output, "status 7\n{\"1\":\"x\"}\n");
  EXPECT_EQ(Varnctl(target + L"2 {}", output), 0);
  EXPECT_EQ(output, "status 2\n");

  // The body may come from a file, bytes unchanged.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + ns_ + L".json";
  // The last letter is given as its two UTF-8 bytes. A conversion through a code page on the way
  // would change them and break the comparison.
  const char body[] = "{\"1\":\"caf\xC3\xA9\"}";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // One less than sizeof, so the closing zero of the literal does not become part of the body.
  WriteFile(handle, body, sizeof(body) - 1, &written, nullptr);
  CloseHandle(handle);
  EXPECT_EQ(Varnctl(target + L"5 --body-file \"" + file + L"\"", output), 0);
  EXPECT_EQ(output, std::string("status 5\n") + body + "\n");
  DeleteFileW(file.c_str());
}

TEST_F(VarnctlTest, ExitCodesForUnreachableTargetsAndWrongUsage) {
  std::string output;
  // A namespace with no such channel and a namespace with no server at all end alike with 2.
  EXPECT_EQ(Varnctl(L"--namespace " + ns_ + L" --channel Missing send 7", output), 2);
  EXPECT_EQ(Varnctl(L"--namespace " + ns_ + L"_none send 7", output), 2);
  // None of these names a namespace. Code 1 and not 2 shows that the words were rejected before
  // any channel was tried. 4294967296 is 2^32, one more than a 32-bit id can hold.
  for (const wchar_t* wrong : {L"", L"bogus", L"send", L"send x7", L"send 4294967296",
                               L"send 7 {} extra", L"send 7 --body-file", L"listen extra",
                               L"register-product extra", L"status extra"}) {
    EXPECT_EQ(Varnctl(wrong, output), 1) << testing::PrintToString(std::wstring(wrong));
  }
  for (const wchar_t* help : {L"--help", L"send --help", L"listen --help",
                              L"register-product --help", L"status --help"}) {
    EXPECT_EQ(Varnctl(help, output), 0);
    EXPECT_NE(output.find("usage: varnctl"), std::string::npos) << output;
  }
}

// The output's lines; a "\r" before a line's end is dropped only where the test says so.
std::vector<std::string> Lines(const std::string& output, bool dropReturns = false) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  // getline yields no extra empty line after a closing "\n", so "a\nb\n" gives two entries. Empty
  // lines in between are kept.
  for (std::string line; std::getline(in, line);) {
    if (dropReturns && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST_F(VarnctlTest, CommandLinesAsPeopleWriteThem) {
  struct Case {
    std::wstring arguments;  // "$T" is "--namespace <ns> --channel Target"
    const char* input;       // standard input, or null
    int exitCode;
    std::vector<std::string> lines;  // the whole output, standard error included
  };
  const Case cases[] = {
      {L"--version", nullptr, 0, {"varnctl " VARN_VERSION_TEXT}},
      {L"send 7 --version", nullptr, 0, {"varnctl " VARN_VERSION_TEXT}},
      // Options before or after the command.
      {L"$T send 7 {}", nullptr, 0, {"status 7", "{}"}},
      {L"send 7 {} $T", nullptr, 0, {"status 7", "{}"}},
      {L"send $T 7 {}", nullptr, 0, {"status 7", "{}"}},
      {L"send 5 --body-file - $T", "{\"from\":\"stdin\"}", 0,
       {"status 5", "{\"from\":\"stdin\"}"}},
      // One object per answer with the status's name; none for a status without one.
      // A response that is JSON is embedded as JSON; one that is not stays a string.
      {L"--json $T send 3 {\\\"a\\\":1}", nullptr, 0,
       {R"({"status":3,"name":"bad request","response":{"a":1}})"}},
      {L"--json $T send 4 not-json", nullptr, 0,
       {R"({"status":4,"name":"not available","response":"not-json"})"}},
      // The encoded answer of generate-random-password (2003) is no JSON, even when its
      // Base64 looks like a number.
      {L"--json $T send 2003 12345678", nullptr, 0,
       {R"({"status":2003,"name":"unknown status","response":"12345678"})"}},
      // A translated vault code gives its name and its code.
      {L"--json $T send 10", nullptr, 0,
       {R"({"status":10,"name":"wrong password","vaultCode":3})"}},
      // Refusals and errors are objects too, and the other commands answer in JSON.
      {L"--json sned 7", nullptr, 1,
       {R"x({"error":"unknown command \"sned\" (did you mean \"send\"? varnctl --help lists the commands)"})x"}},
      {L"--json --namespace", nullptr, 1,
       {R"x({"error":"--namespace: 1 required NS missing (varnctl --help)"})x"}},
      {L"--json --version", nullptr, 0, {"{\"version\":\"" VARN_VERSION_TEXT "\"}"}},
      {L"--json help statuses", nullptr, 0, {}},
      // Piped output keeps the line scripts compare; the name is for a person at a console.
      {L"$T send 10", nullptr, 0, {"status 10"}},
      {L"send 2 {} --json $T", nullptr, 0, {R"({"status":2,"name":"unknown status"})"}},
      {L"send 21 --json $T", nullptr, 0, {R"({"status":21,"name":"registered elsewhere"})"}},
      // Unknown words are named, with a hint, in one line.
      {L"sned 7", nullptr, 1,
       {"varnctl: unknown command \"sned\" (did you mean \"send\"? varnctl --help lists the "
        "commands)"}},
      {L"frobnicate", nullptr, 1,
       {"varnctl: unknown command \"frobnicate\" (varnctl --help lists the commands)"}},
      {L"send 7 --namespac x", nullptr, 1,
       {"varnctl: unknown option \"--namespac\" (did you mean \"--namespace\"? varnctl send "
        "--help lists the options)"}},
      {L"--session x shell", nullptr, 1,
       {"varnctl: option \"--session\" belongs after the command (varnctl shell --session ...)"}},
      {L"send 7 {} extra", nullptr, 1,
       {"varnctl: send: unexpected argument \"extra\" (varnctl send --help)"}},
      {L"send 7 {} --body-file x.json", nullptr, 1,
       {"varnctl: send: give the body as JSON or --body-file, not both (varnctl send --help)"}},
      {L"help nothing", nullptr, 1,
       {"varnctl: help: unknown topic \"nothing\" (statuses or a command)"}},
      {L"--namespace", nullptr, 1,
       {"varnctl: --namespace: 1 required NS missing (varnctl --help)"}},
      // An unreachable plug-in: the channel and the namespace tried.
      {L"--namespace $N_none send 7", nullptr, 2, {}},
  };
  for (const Case& c : cases) {
    std::wstring arguments = c.arguments;
    auto replace = [&](const std::wstring& from, const std::wstring& to) {
      for (size_t at = arguments.find(from); at != std::wstring::npos; at = arguments.find(from)) {
        arguments.replace(at, from.size(), to);
      }
    };
    replace(L"$T", L"--namespace " + ns_ + L" --channel Target");
    replace(L"$N", ns_);
    const std::string label = testing::PrintToString(arguments);
    std::string output;
    const std::string input = c.input != nullptr ? c.input : "";
    EXPECT_EQ(IpcTest::RunCaptured(L"\"" + ExeDirectory() + L"\\varnctl.exe\" " + arguments, output,
                                   30000, c.input != nullptr ? &input : nullptr),
              c.exitCode)
        << label << output;
    if (!c.lines.empty()) {
      EXPECT_EQ(Lines(output), c.lines) << label;
    }
  }
  std::string output;
  // --json help statuses: one object per status, the vault code's name and number.
  EXPECT_EQ(Varnctl(L"--json help statuses", output), 0);
  EXPECT_NE(output.find(
                "\n{\"status\":10,\"name\":\"wrong password\",\"vaultCode\":3,\"meaning\":\"vault code 3: "),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\n{\"status\":8,\"name\":\"storage not open\",\"meaning\""),
            std::string::npos)
      << output;
  EXPECT_EQ(Varnctl(L"--namespace " + ns_ + L"_none send 7", output), 2);
  EXPECT_EQ(output.rfind("varnctl: the plug-in could not be reached on channel QnVarnApi_", 0), 0u)
      << output;
  EXPECT_NE(output.find(" of namespace " + Qn::Utf16ToUtf8(ns_) + "_none "), std::string::npos)
      << output;
}

// Help has to win wherever it stands: after an id, before one, or behind another option with its
// value. Each row must end with 0 and show the usage of the command it names, not the general one.
TEST_F(VarnctlTest, HelpIsAvailableAnywhere) {
  struct Case {
    const wchar_t* arguments;
    const char* usage;  // the usage line the text holds
  };
  const Case cases[] = {
      {L"-h", "usage: varnctl [OPTIONS] [SUBCOMMAND]"},
      {L"help", "usage: varnctl [OPTIONS] [SUBCOMMAND]"},
      {L"send 7 -h", "usage: varnctl send [OPTIONS] [ID] [JSON]"},
      {L"--json send --help 7", "usage: varnctl send [OPTIONS] [ID] [JSON]"},
      {L"help send", "usage: varnctl send [OPTIONS] [ID] [JSON]"},
      {L"shell --script x -h", "usage: varnctl shell [OPTIONS]"},
      {L"help shell", "usage: varnctl shell [OPTIONS]"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(Varnctl(c.arguments, output), 0) << output;
    // With a "\n" put in front, a usage line at the very start of the output is found like one
    // further down. The "\n" at both ends makes it a whole line, so a longer usage text does not
    // pass for a shorter one.
    EXPECT_NE(("\n" + output).find(std::string("\n") + c.usage + "\n"), std::string::npos)
        << testing::PrintToString(std::wstring(c.arguments)) << output;
  }
}

// Needs no server, hence no fixture. The tool's name serves both as the file to run and as the
// first word expected, so each must print its own name and the shared version text.
TEST(VarnctlVersionTest, EveryToolPrintsTheProjectsOneVersion) {
  for (const wchar_t* tool : {L"varnctl", L"dockel_host", L"varnfuzz"}) {
    std::string output;
    EXPECT_EQ(IpcTest::RunCaptured(L"\"" + ExeDirectory() + L"\\" + tool + L".exe\" --version",
                                   output),
              0);
    // The stand-ins write text mode lines ("\r\n").
    EXPECT_EQ(Lines(output, true), std::vector<std::string>{Qn::Utf16ToUtf8(tool) + " " VARN_VERSION_TEXT})
        << output;
  }
}

// The README's status table is the one `varnctl help statuses` prints, row for row.
constexpr char kReadmeMarker[] = "<!-- the rows of `varnctl help statuses` -->";

TEST(VarnctlStatusTableTest, ListsEveryStatusAsTheReadmeDoes) {
  std::string output;
  ASSERT_EQ(IpcTest::RunCaptured(L"\"" + ExeDirectory() + L"\\varnctl.exe\" help statuses", output),
            0);
  std::vector<std::string> listed;
  for (const std::string& line : Lines(output)) {
    // "   3  bad request           unparsable body, ..."
    const size_t number = line.find_first_not_of(' ');
    const size_t name = line.find_first_not_of(' ', line.find(' ', number));
    size_t meaning = line.find("  ", name);
    meaning = line.find_first_not_of(' ', meaning);
    listed.push_back("| " + line.substr(number, line.find(' ', number) - number) + " | " +
                     line.substr(name, line.find("  ", name) - name) + " | " +
                     line.substr(meaning) + " |");
  }
  for (const char* status : {"| 0 | success |", "| 3 | bad request |", "| 5 | no session |",
                             "| 9 | pending |", "| 10 | wrong password |", "| 14 | vault code 9 |",
                             "| 21 | registered elsewhere |"}) {
    bool found = false;
    for (const std::string& row : listed) found = found || row.rfind(status, 0) == 0;
    EXPECT_TRUE(found) << status << output;
  }
  std::ifstream readme(VARN_README_PATH, std::ios::binary);
  ASSERT_TRUE(readme) << VARN_README_PATH;
  // The rows after the marker line, up to the first line that is not a table row.
  std::vector<std::string> table;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == kReadmeMarker) {
      inTable = true;
    } else if (inTable && line.rfind("| ", 0) != 0 && line.rfind("|-", 0) != 0) {
      break;
    } else if (inTable && line.size() > 2 && line[2] >= '0' && line[2] <= '9') {
      table.push_back(line);
    }
  }
  EXPECT_EQ(table, listed);
}

// The server is running and reachable, so the size of the body is what makes the request fail.
// That must end with 1 like other wrong usage, and the message must not send the user looking for
// a host that is not running.
TEST_F(VarnctlTest, BodyBeyondTheFrameLimitIsAUsageErrorNotAnUnreachablePlugIn) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + ns_ + L"_big.json";
  {
    std::ofstream out(file.c_str(), std::ios::binary);
    // One byte over the limit, the smallest body that has to be refused.
    const std::string big(QnIpcStandin::kMaxPayloadBytes + 1, ' ');
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
    ASSERT_TRUE(out.good());
  }
  std::string output;
  // The code is kept and checked after the file is deleted, so a failed check does not leave the
  // large file in the temporary folder.
  const int code = Varnctl(L"--namespace " + ns_ + L" --channel Target send 7 --body-file \"" +
                               file + L"\"",
                           output);
  DeleteFileW(file.c_str());
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("refused the request"), std::string::npos) << output;
  EXPECT_EQ(output.find("could not be reached"), std::string::npos) << output;
}

}  // namespace
