// varnctl: a command-line client of the plug-in's channel.
//
//   varnctl [--namespace NS] [--channel NAME] send ID [JSON | --body-file FILE]
//   varnctl [--namespace NS] listen
//   varnctl [--namespace NS] [--channel NAME] shell [OPTIONS]   (see varnctl_shell.h)
//   varnctl [--namespace NS] [--channel NAME] register-product
//   varnctl [--namespace NS] [--channel NAME] status             (see varnctl_status.h)
//
// Exit codes: 0 the plug-in answered (whatever the status) or listening ended normally;
// 1 wrong usage, an unreadable body file or arguments the IPC library refuses (a body
// beyond its size limit, a name it cannot use); 2 the plug-in could not be reached;
// `status` exits 3 when it finds something wrong.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "service/ipc_ids.h"
#include "tools/varnctl/varnctl_client.h"
#include "tools/varnctl/varnctl_shell.h"
#include "tools/varnctl/varnctl_status.h"

namespace {

constexpr uint32_t kRequestTimeoutMs = 5000;
constexpr uint32_t kListenInstances = 4;
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitUnreachable = 2;
constexpr int kExitInternalError = 1;
// What `listen` answers a message with.
constexpr uint32_t kStatusAccepted = 0;
constexpr uint32_t kStatusFailed = 1;
// Ends `listen`; set while it runs. The console handler runs on a thread of its own.
std::atomic<HANDLE> g_stopListening{nullptr};

void PrintUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] [--channel NAME] <command> ...\n"
      "  send ID [JSON | --body-file FILE]\n"
      "      Sends request ID with the given body (none when omitted) from a channel of\n"
      "      varnctl's own. Prints \"status N\" and, on the next line, the response bytes\n"
      "      if any. Exit 0 when the plug-in answered, 2 when it could not be reached,\n"
      "      1 when the IPC library refuses the arguments (e.g. a body too large).\n"
      "  listen\n"
      "      Serves a channel of varnctl's own (its name is printed first) and prints\n"
      "      every message received, id and body, until Ctrl+C.\n"
      "  shell [--session ID] [--join TOKEN] [--script FILE] [--confirm-timeout S]\n"
      "      Holds one session and runs one command per input line (\"help\" lists them).\n"
      "  register-product\n"
      "      Sends request 3101 (no session): the plug-in points the browsers'\n"
      "      native-messaging registrations at this installation. Prints \"status N\".\n"
      "  status\n"
      "      Why a browser extension may not reach the vault: installation path, browser\n"
      "      registrations and manifest files, the plug-in's channel, the log file.\n"
      "      Exit 0 when nothing is wrong, 3 with a last line \"problem: ...\".\n"
      "options:\n"
      "  --namespace NS   product namespace (default: \"default\")\n"
      "  --channel NAME   target channel of send, shell, register-product and status\n"
      "                   (default: the plug-in's channel of this Windows session)\n"
      "  --help           this text; \"varnctl <command> --help\" for one command\n",
      stdout);
}

void PrintSendUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] [--channel NAME] send ID [JSON | --body-file FILE]\n"
      "Sends one request and prints \"status N\", then the response bytes if any.\n"
      "Exit 0: answered (any status); 2: the plug-in could not be reached; 1: usage,\n"
      "an unreadable body file, or arguments the IPC library refuses (body too large).\n",
      stdout);
}

void PrintRegisterProductUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] [--channel NAME] register-product\n"
      "Sends request 3101 without a body or session and prints \"status N\" (0: every\n"
      "browser's registration was written, 1: not).\n"
      "Exit 0: answered (any status); 2: the plug-in could not be reached; 1: usage.\n",
      stdout);
}

void PrintListenUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] listen\n"
      "Serves the channel Varnctl_<pid> (printed first) and prints \"message ID BODY\"\n"
      "for each message, answering status 0, until Ctrl+C.\n",
      stdout);
}

bool ParseId(const std::wstring& text, uint32_t& id) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (value > 0xFFFFFFFFull) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// One request; prints "status N" and the response bytes, if any, on the next line.
int RequestAndPrint(const std::wstring& ns, const std::wstring& channel, uint32_t id,
                    const std::string& body) {
  VarnctlClient client(ns, channel);
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client.Request(id, body, kRequestTimeoutMs, status, response);
  if (result == QnIPC_InvalidArgument) {
    // Nothing was sent: the library refused what it was given.
    std::fprintf(stderr,
                 "varnctl: the IPC library refused the request (error %u): the namespace or "
                 "channel name is not valid, or the body of %zu bytes exceeds its limit\n",
                 result, body.size());
    return kExitUsage;
  }
  if (result != QnIPC_Ok) {
    std::fprintf(stderr, "varnctl: the plug-in could not be reached (error %u)\n", result);
    return kExitUnreachable;
  }
  std::printf("status %u\n", status);
  if (!response.empty()) {
    std::fwrite(response.data(), 1, response.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  return kExitOk;
}

int Send(const std::wstring& ns, const std::wstring& channel, const std::vector<std::wstring>& args) {
  if (!args.empty() && args[0] == L"--help") {
    PrintSendUsage();
    return kExitOk;
  }
  uint32_t id = 0;
  if (args.empty() || !ParseId(args[0], id) || args.size() > 3) {
    PrintSendUsage();
    return kExitUsage;
  }
  std::string body;
  if (args.size() == 3) {
    if (args[1] != L"--body-file" || !ReadFileBytes(args[2], body)) {
      std::fputs("varnctl: cannot read the body file\n", stderr);
      return kExitUsage;
    }
  } else if (args.size() == 2) {
    if (args[1] == L"--body-file") {
      PrintSendUsage();
      return kExitUsage;
    }
    body = Qn::Utf16ToUtf8(args[1]);
  }
  return RequestAndPrint(ns, channel, id, body);
}

int RegisterProduct(const std::wstring& ns, const std::wstring& channel,
                    const std::vector<std::wstring>& args) {
  if (!args.empty()) {
    PrintRegisterProductUsage();
    return args.size() == 1 && args[0] == L"--help" ? kExitOk : kExitUsage;
  }
  return RequestAndPrint(ns, channel, Qn::Varn::Ipc::kRegisterProduct, {});
}

uint32_t __stdcall OnListenMessage(uint32_t id, const void* body, uint32_t bodySize,
                                   void* message, void* /*context*/) {
  try {
    const wchar_t* sender = QnIPC_MessageGetSenderChannel(message);
    const std::string text(static_cast<const char*>(body), body != nullptr ? bodySize : 0);
    std::printf("message %u %s (from %ls)\n", id, text.c_str(), sender != nullptr ? sender : L"");
    std::fflush(stdout);
    return kStatusAccepted;
  } catch (...) {
    return kStatusFailed;
  }
}

BOOL WINAPI OnConsoleControl(DWORD /*type*/) {
  const HANDLE stop = g_stopListening.load();
  if (stop != nullptr) SetEvent(stop);
  return TRUE;
}

int Listen(const std::wstring& ns, const std::vector<std::wstring>& args) {
  if (!args.empty()) {
    PrintListenUsage();
    return args[0] == L"--help" ? kExitOk : kExitUsage;
  }
  const std::wstring channel = VarnctlOwnChannel();
  Qn::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return kExitUnreachable;
  uint32_t server = 0;
  const uint32_t result = QnIPC_RunServer(&server, ns.c_str(), channel.c_str(), kListenInstances,
                                          &OnListenMessage, nullptr, 0);
  if (result != QnIPC_Ok) {
    std::fprintf(stderr, "varnctl: cannot serve channel %ls (error %u)\n", channel.c_str(), result);
    return kExitUnreachable;
  }
  g_stopListening = stop.get();
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  std::printf("listening on %ls\n", channel.c_str());
  std::fflush(stdout);
  WaitForSingleObject(stop.get(), INFINITE);
  QnIPC_StopServer(server);
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  g_stopListening = nullptr;
  return kExitOk;
}

int Run(int argc, wchar_t** argv) {
  std::wstring ns = L"default";
  std::wstring channel;
  int i = 1;
  for (; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--help" || arg == L"-h") {
      PrintUsage();
      return kExitOk;
    }
    if ((arg == L"--namespace" || arg == L"--channel") && i + 1 < argc) {
      (arg == L"--namespace" ? ns : channel) = argv[++i];
      continue;
    }
    break;
  }
  if (i >= argc) {
    PrintUsage();
    return kExitUsage;
  }
  const std::wstring command = argv[i];
  std::vector<std::wstring> rest(argv + i + 1, argv + argc);
  if (command == L"send") return Send(ns, channel, rest);
  if (command == L"listen") return Listen(ns, rest);
  if (command == L"shell") return RunVarnctlShell(ns, channel, rest);
  if (command == L"register-product") return RegisterProduct(ns, channel, rest);
  if (command == L"status") return RunVarnctlStatus(ns, channel, rest);
  PrintUsage();
  return kExitUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Response bytes go out unchanged; lines end with "\n" alone.
  _setmode(_fileno(stdout), _O_BINARY);
  try {
    return Run(argc, argv);
  } catch (...) {
    std::fputs("varnctl: internal error\n", stderr);
    return kExitInternalError;
  }
}
