// varnctl: a command-line client of the plug-in's channel.
//
//   varnctl [OPTIONS] send ID [JSON | --body-file FILE|-]
//   varnctl [OPTIONS] listen
//   varnctl [OPTIONS] shell [SHELL OPTIONS]       (see varnctl_shell.h)
//   varnctl [OPTIONS] register-product
//   varnctl [OPTIONS] status                      (see varnctl_status.h)
//   varnctl help [statuses | COMMAND]
//   varnctl --version
// OPTIONS (--namespace, --channel, --json) may stand before or after the command; -h or
// --help anywhere prints the help of the command it follows. The wide command line is
// converted to UTF-8 and parsed by CLI11; an unknown command, option or argument is
// named in one "varnctl: ..." line with a hint.
//
// Exit codes: varnctl_exit_codes.h.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/units.h"
#include "base/unique_resource.h"
#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "service/ipc_ids.h"
#include "service/request_table.h"
#include "service/varn_api_error.h"
#include "tools/varnctl/answer_printer.h"
#include "tools/varnctl/nearest_name.h"
#include "tools/varnctl/shell_request_builder.h"
#include "tools/varnctl/varn_api_status_table.h"
#include "tools/varnctl/varnctl_client.h"
#include "tools/varnctl/varnctl_exit_codes.h"
#include "tools/varnctl/varnctl_shell.h"
#include "tools/varnctl/varnctl_status.h"
#include "varn_version.h"

namespace {

constexpr uint32_t kRequestTimeoutMs = 5000;
constexpr uint32_t kListenInstances = 4;
constexpr unsigned kLongestConfirmSeconds = 3600;
constexpr char kStandardInput[] = "-";
// What `listen` answers a message with.
constexpr uint32_t kStatusAccepted = QnVarnApiError_Success;
constexpr uint32_t kStatusFailed = QnVarnApiError_Failure;
// Ends `listen`; set while it runs. The console handler runs on a thread of its own.
std::atomic<HANDLE> g_stopListening{nullptr};

// Replaces `bytes` with the whole content of a file, or of standard input for "-". False means the
// file could not be opened or a read failed; an empty file is a success with no bytes.
bool ReadFileBytes(const std::string& path, std::string& bytes) {
  if (path == kStandardInput) {
    // In text mode the C runtime would turn CR LF into LF and take a Ctrl+Z byte as the end of
    // input, which would alter the body.
    _setmode(_fileno(stdin), _O_BINARY);
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  // The path goes to the wide constructor, so names outside the system code page can be opened as
  // well.
  std::ifstream in(Qn::Utf8ToUtf16(path).c_str(), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Set once the command line says --json: errors are JSON objects then, like the answers.
bool g_jsonErrors = false;

void PrintError(const std::string& line) {
  AnswerPrinter(g_jsonErrors ? AnswerPrinter::Format::kJson : AnswerPrinter::Format::kText)
      .Error(line);
}

// A person reads standard output: it is a console.
bool OutputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

// Positional arguments such as ID have no long name and so never turn up among the hints. The
// dashes are put back because the typed word is compared with its dashes.
std::vector<std::string> LongOptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// What every answer to a single request looks like: "status N" and the response bytes
// on the next line (or one JSON object); the exit code.
int RequestAndPrint(const std::string& ns, const std::string& channel, uint32_t id,
                    const std::string& body, AnswerPrinter& printer) {
  VarnctlClient client(Qn::Utf8ToUtf16(ns), Qn::Utf8ToUtf16(channel));
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client.Request(id, body, kRequestTimeoutMs, status, response);
  if (result == QnIPC_InvalidArgument) {
    // Nothing was sent: the library refused what it was given.
    PrintError("the IPC library refused the request (error " + std::to_string(result) +
               "): the namespace or channel name is not valid, or the body of " +
               std::to_string(body.size()) + " bytes exceeds its limit");
    return VarnctlExit::kUsage;
  }
  if (result == QnIPC_ResponseTooLarge) {
    // The plug-in answered; only its response could not travel.
    printer.Answer(status, std::string());
    PrintError("the response to request " + std::to_string(id) +
               " exceeds the IPC library's limit of 64 MiB; nothing of it arrived");
    return VarnctlExit::kResponseTooLarge;
  }
  if (result != QnIPC_Ok) {
    PrintError("the plug-in could not be reached on channel " +
               Qn::Utf16ToUtf8(client.targetChannel()) + " of namespace " + ns + " (error " +
               std::to_string(result) + "; is the host running there? varnctl status tells)");
    return VarnctlExit::kUnreachable;
  }
  // An encoded response (a secret in transit) stays a string: it is not this client's to
  // decode, and its Base64 may look like a JSON number.
  const Qn::Varn::RequestRow* row = Qn::Varn::RequestTable::Find(id);
  printer.Answer(status, response,
                 row == nullptr || row->response != Qn::Varn::ResponseForm::kEncoded);
  return VarnctlExit::kOk;
}

uint32_t __stdcall OnListenMessage(uint32_t id, const void* body, uint32_t bodySize,
                                   void* message, void* context) {
  try {
    const wchar_t* sender = QnIPC_MessageGetSenderChannel(message);
    const std::string text(static_cast<const char*>(body), body != nullptr ? bodySize : 0);
    auto& printer = *static_cast<AnswerPrinter*>(context);
    const std::string from = Qn::Utf16ToUtf8(sender != nullptr ? sender : L"");
    if (printer.format() == AnswerPrinter::Format::kJson) {
      printer.Message(id, text, from);
    } else {
      printer.Text("message " + std::to_string(id) + " " + text + " (from " + from + ")");
    }
    return kStatusAccepted;
  } catch (...) {
    return kStatusFailed;
  }
}

BOOL WINAPI OnConsoleControl(DWORD /*type*/) {
  const HANDLE stop = g_stopListening.load();
  if (stop != nullptr) SetEvent(stop);
  // TRUE tells Windows that the event is handled. For Ctrl+C this keeps the default handler from
  // ending the process, so Listen can wake up and stop the server itself.
  return TRUE;
}

int Listen(const std::wstring& ns, AnswerPrinter& printer) {
  const std::wstring channel = VarnctlOwnChannel();
  Qn::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return VarnctlExit::kUnreachable;
  uint32_t server = 0;
  const uint32_t result = QnIPC_RunServer(&server, ns.c_str(), channel.c_str(), kListenInstances,
                                          &OnListenMessage, &printer, 0);
  if (result != QnIPC_Ok) {
    printer.Error("cannot serve channel " + Qn::Utf16ToUtf8(channel) + " (error " +
                  std::to_string(result) + ")");
    return VarnctlExit::kUnreachable;
  }
  g_stopListening = stop.get();
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  if (printer.format() == AnswerPrinter::Format::kJson) {
    printer.Text(nlohmann::ordered_json{{"listening", Qn::Utf16ToUtf8(channel)}}.dump());
  } else {
    printer.Text("listening on " + Qn::Utf16ToUtf8(channel));
  }
  WaitForSingleObject(stop.get(), INFINITE);
  QnIPC_StopServer(server);
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  g_stopListening = nullptr;
  return VarnctlExit::kOk;
}

constexpr char kMainFooter[] =
    "\"varnctl COMMAND --help\" or \"varnctl help COMMAND\" for one command, \"varnctl help\n"
    "statuses\" for the status table. Options may stand before or after the command.\n"
    "Exit codes: 0 answered (whatever the status); 1 usage; 2 the plug-in could not be\n"
    "reached; status: 3 a problem found; shell: 4 a status with --fail-on-status, 130\n"
    "interrupted.";

constexpr char kSendFooter[] =
    "Sends request ID with the given body (none when omitted) from a channel of varnctl's\n"
    "own. Prints \"status N\" and, on the next line, the response bytes if any (--json:\n"
    "one object {\"status\":N,\"name\":...,\"response\":...}). --body-file - reads the\n"
    "body from standard input.\n"
    "Exit 0: answered (any status); 2: the plug-in could not be reached; 1: usage, an\n"
    "unreadable body file, or arguments the IPC library refuses (body too large); 5: answered,\n"
    "but the response exceeds the IPC library's limit of 64 MiB (the status line is printed).";

constexpr char kListenFooter[] =
    "Serves the channel Varnctl_<pid> (printed first) and prints \"message ID BODY\" for\n"
    "each message, answering status 0, until Ctrl+C.";

constexpr char kShellFooter[] =
    "Holds one session with the plug-in and runs one command per line of standard input\n"
    "(or FILE); \"help\" lists the commands, exit or quit ends. End of input, exit, quit,\n"
    "Ctrl+C and closing the console destroy the session. A secret written as - is read\n"
    "at the console with echo off, or taken from --secret-file / --secret-env in order.\n"
    "An id already in use keeps its first token: the plug-in keeps the session it has.\n"
    "Exit 0: end of input; 1: usage, or a refused script line; 2: the plug-in could not\n"
    "be reached, refused or did not confirm the session; 4: a non-zero status with\n"
    "--fail-on-status; 130: interrupted.";

// The request number is written out here and in the command's description, while the request
// itself uses kRegisterProduct; a change of the number has to reach all three.
constexpr char kRegisterFooter[] =
    "Sends request 3101 without a body or session and prints \"status N\" (0: every\n"
    "browser's registration was written, 1: not).\n"
    "Exit 0: answered (any status); 2: the plug-in could not be reached; 1: usage.";

constexpr char kStatusFooter[] =
    "Reports the installation path, each browser's native-messaging registration and\n"
    "whether its manifest file exists, whether the plug-in answers on its channel, and\n"
    "where its log file is; the last line is \"ok\" or \"problem: ...\", and each problem\n"
    "says what to do.\n"
    "Exit 0: nothing wrong; 3: something wrong; 1: usage.";

constexpr char kHelpFooter[] = "\"varnctl help statuses\" lists every status with its meaning.";

int Run(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Qn::Utf16ToUtf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());

  for (const std::string& argument : arguments) g_jsonErrors = g_jsonErrors || argument == "--json";
  CLI::App app{"", "varnctl"};
  app.get_formatter()->label("Usage", "usage");
  app.get_formatter()->column_width(34);
  app.set_help_flag("-h,--help", "this text (after a command: that command's)");
  app.allow_extras();
  app.footer(kMainFooter);
  std::string ns = "default";
  std::string channel;
  bool json = false;
  bool version = false;
  app.add_option("--namespace", ns, "product namespace (default \"default\")")->type_name("NS");
  app.add_option("--channel", channel, "target channel (default: the plug-in's channel of this "
                                       "Windows session)")
      ->type_name("NAME");
  app.add_flag("--json", json, "one JSON object per answer, event and completion");
  app.add_flag("--version", version, "the version of varnctl");

  auto subcommand = [&](const char* name, const char* description, const char* footer) {
    CLI::App* command = app.add_subcommand(name, description);
    command->fallthrough();
    command->allow_extras();
    command->footer(footer);
    return command;
  };
  CLI::App* send = subcommand("send", "Sends one request.", kSendFooter);
  std::string idText;
  std::string body;
  std::string bodyFile;
  send->add_option("ID", idText, "request id (a number)")->type_name("");
  CLI::Option* bodyOption =
      send->add_option("JSON", body, "request body, sent as it stands")->type_name("");
  CLI::Option* bodyFileOption =
      send->add_option("--body-file", bodyFile, "the body from FILE; - reads standard input")
          ->type_name("FILE");

  CLI::App* listen = subcommand("listen", "Prints the messages sent to a channel.", kListenFooter);
  CLI::App* shell = subcommand("shell", "Holds one session, one command per line.", kShellFooter);
  std::string sessionId;
  std::string joinToken;
  std::string script;
  unsigned confirmSeconds = 15;
  std::vector<std::string> secretFiles;
  std::vector<std::string> secretEnvironment;
  VarnctlShellOptions shellOptions;
  shell->add_option("--session", sessionId,
                    "session id (default: one of varnctl's own); an id in use keeps its first "
                    "token")
      ->type_name("ID")
      ->check([](const std::string& text) {
        return text.empty() ? std::string("must not be empty") : std::string();
      });
  CLI::Option* joinOption =
      shell->add_option("--join", joinToken, "join the open storage with its join token")
          ->type_name("TOKEN");
  shell->add_option("--script", script, "read the commands from FILE; a refused line stops")
      ->type_name("FILE");
  shell->add_option("--confirm-timeout", confirmSeconds,
                    "wait at most S seconds (1 to 3600) for the session's confirmation (15)")
      ->type_name("S")
      ->check(CLI::Range(1u, kLongestConfirmSeconds).description(""));
  shell->add_flag("--keep-going", shellOptions.keepGoing,
                  "with --script: go on after a refused line (still exit 1)");
  shell->add_flag("--fail-on-status", shellOptions.failOnStatus,
                  "a non-zero status fails the run (exit 4; with --script it stops)");
  shell->add_option("--secret-file", secretFiles,
                    "one secret per line, for each - in turn (may repeat)")
      ->type_name("FILE");
  shell->add_option("--secret-env", secretEnvironment,
                    "an environment variable holding a secret for the next - (may repeat)")
      ->type_name("NAME");
  CLI::App* registerProduct =
      subcommand("register-product", "Request 3101: rewrites the browsers' registration.",
                 kRegisterFooter);
  CLI::App* status = subcommand("status", "Why a browser extension may not reach the vault.",
                                kStatusFooter);
  CLI::App* help = subcommand("help", "Help on varnctl, a command, or the statuses.", kHelpFooter);
  std::string topic;
  help->add_option("TOPIC", topic, "statuses or a command")->type_name("");

  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    CLI::App* chosen = nullptr;
    for (CLI::App* command : app.get_subcommands()) chosen = command;
    PrintError(std::string(e.what()) + " (varnctl " +
               (chosen != nullptr ? chosen->get_name() + " " : std::string()) + "--help)");
    return VarnctlExit::kUsage;
  }
  if (version) {
    std::fputs(json ? "{\"version\":\"" VARN_VERSION_TEXT "\"}\n" : "varnctl " VARN_VERSION_TEXT "\n",
               stdout);
    return VarnctlExit::kOk;
  }
  CLI::App* chosen = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
  std::vector<std::string> extras = app.remaining();
  if (chosen != nullptr) {
    const std::vector<std::string> own = chosen->remaining();
    extras.insert(extras.end(), own.begin(), own.end());
  }
  if (!extras.empty()) {
    const std::string& word = extras.front();
    if (word.size() > 1 && word.front() == '-') {
      std::vector<std::string> names = LongOptionNames(app);
      if (chosen != nullptr) {
        const std::vector<std::string> own = LongOptionNames(*chosen);
        names.insert(names.end(), own.begin(), own.end());
      }
      const std::string command = chosen != nullptr ? chosen->get_name() + " " : std::string();
      const std::string hint = NearestName::Hint(word, names);
      if (hint == "did you mean \"" + word + "\"? ") {
        // The command's own option, written before the command.
        PrintError("option \"" + word + "\" belongs after the command (varnctl " + command +
                   word + " ...)");
      } else {
        PrintError("unknown option \"" + word + "\" (" + hint + "varnctl " + command +
                   "--help lists the options)");
      }
    } else if (chosen == nullptr) {
      std::vector<std::string> names;
      for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) names.push_back(command->get_name());
      PrintError("unknown command \"" + word + "\" (" + NearestName::Hint(word, names) +
                 "varnctl --help lists the commands)");
    } else {
      PrintError(chosen->get_name() + ": unexpected argument \"" + word + "\" (varnctl " +
                 chosen->get_name() + " --help)");
    }
    return VarnctlExit::kUsage;
  }
  if (chosen == nullptr) {
    PrintError("a command is needed (varnctl --help lists them)");
    return VarnctlExit::kUsage;
  }

  AnswerPrinter printer(json ? AnswerPrinter::Format::kJson : AnswerPrinter::Format::kText,
                        OutputIsConsole());
  if (chosen == help) {
    // A command's name after "help" is parsed as that command.
    if (app.get_subcommands().size() > 1) topic = app.get_subcommands()[1]->get_name();
    if (topic.empty()) {
      std::fputs(app.get_formatter()->make_help(&app, "varnctl", CLI::AppFormatMode::Normal).c_str(),
                 stdout);
      return VarnctlExit::kOk;
    }
    if (topic == "statuses") {
      if (!json) {
        std::fputs(VarnApiStatusListing().c_str(), stdout);
        return VarnctlExit::kOk;
      }
      for (const VarnApiStatusRow& row : VarnApiStatusTable()) {
        nlohmann::ordered_json value{{"status", row.status}, {"name", row.name}};
        if (row.vaultCode != 0) value["vaultCode"] = row.vaultCode;
        value["meaning"] = row.meaning;
        printer.Text(value.dump());
      }
      return VarnctlExit::kOk;
    }
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
      if (command->get_name() == topic) {
        std::fputs(command->help("varnctl").c_str(), stdout);
        return VarnctlExit::kOk;
      }
    }
    PrintError("help: unknown topic \"" + topic + "\" (statuses or a command)");
    return VarnctlExit::kUsage;
  }
  if (chosen == send) {
    uint32_t id = 0;
    if (!ParseRequestId(idText, id)) {
      PrintError("send: the request id must be a number from 0 to 4294967295 (varnctl send --help)");
      return VarnctlExit::kUsage;
    }
    if (bodyFileOption->count() > 0 && bodyOption->count() > 0) {
      PrintError("send: give the body as JSON or --body-file, not both (varnctl send --help)");
      return VarnctlExit::kUsage;
    }
    if (bodyFileOption->count() > 0 && !ReadFileBytes(bodyFile, body)) {
      PrintError("send: cannot read the body file " + bodyFile);
      return VarnctlExit::kUsage;
    }
    return RequestAndPrint(ns, channel, id, body, printer);
  }
  if (chosen == listen) return Listen(Qn::Utf8ToUtf16(ns), printer);
  if (chosen == registerProduct) {
    return RequestAndPrint(ns, channel, Qn::Varn::Ipc::RequestId::kRegisterProduct, {}, printer);
  }
  if (chosen == status) return RunVarnctlStatus(Qn::Utf8ToUtf16(ns), Qn::Utf8ToUtf16(channel), json);
  shellOptions.namespaceName = Qn::Utf8ToUtf16(ns);
  shellOptions.targetChannel = Qn::Utf8ToUtf16(channel);
  shellOptions.sessionId = sessionId;
  if (joinOption->count() > 0) shellOptions.joinToken = joinToken;
  shellOptions.confirmTimeoutMs = confirmSeconds * kMillisecondsPerSecond;
  shellOptions.format = printer.format();
  shellOptions.namedStatuses = OutputIsConsole();
  shellOptions.scriptPath = Qn::Utf8ToUtf16(script);
  for (const std::string& file : secretFiles) shellOptions.secretFiles.push_back(Qn::Utf8ToUtf16(file));
  for (const std::string& name : secretEnvironment) {
    shellOptions.secretEnvironment.push_back(Qn::Utf8ToUtf16(name));
  }
  return RunVarnctlShell(std::move(shellOptions));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Response bytes go out unchanged; lines end with "\n" alone, on both streams.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  try {
    return Run(argc, argv);
  } catch (...) {
    std::fputs("varnctl: internal error\n", stderr);
    return VarnctlExit::kInternalError;
  }
}
