// varnctl: a command-line client of the plug-in's channel.
//
//   varnctl [--namespace NS] [--channel NAME] send ID [JSON | --body-file FILE]
//   varnctl [--namespace NS] listen
//   varnctl [--namespace NS] [--channel NAME] shell [OPTIONS]   (see varnctl_shell.h)
//
// Exit codes: 0 the plug-in answered (whatever the status) or listening ended normally;
// 1 wrong usage or an unreadable body file; 2 the plug-in could not be reached.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "tools/varnctl/varnctl_client.h"
#include "tools/varnctl/varnctl_shell.h"

namespace {

constexpr uint32_t kRequestTimeoutMs = 5000;
HANDLE g_stopListening = nullptr;

void PrintUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] [--channel NAME] <command> ...\n"
      "  send ID [JSON | --body-file FILE]\n"
      "      Sends request ID with the given body (none when omitted) from a channel of\n"
      "      varnctl's own. Prints \"status N\" and, on the next line, the response bytes\n"
      "      if any. Exit 0 when the plug-in answered, 2 when it could not be reached.\n"
      "  listen\n"
      "      Serves a channel of varnctl's own (its name is printed first) and prints\n"
      "      every message received, id and body, until Ctrl+C.\n"
      "  shell [--session ID] [--join TOKEN] [--script FILE] [--confirm-timeout S]\n"
      "      Holds one session and runs one command per input line (\"help\" lists them).\n"
      "options:\n"
      "  --namespace NS   product namespace (default: \"default\")\n"
      "  --channel NAME   target channel of send (default: the plug-in's channel of\n"
      "                   this Windows session)\n"
      "  --help           this text; \"varnctl <command> --help\" for one command\n",
      stdout);
}

void PrintSendUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] [--channel NAME] send ID [JSON | --body-file FILE]\n"
      "Sends one request and prints \"status N\", then the response bytes if any.\n"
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

int Send(const std::wstring& ns, const std::wstring& channel, const std::vector<std::wstring>& args) {
  if (!args.empty() && args[0] == L"--help") {
    PrintSendUsage();
    return 0;
  }
  uint32_t id = 0;
  if (args.empty() || !ParseId(args[0], id) || args.size() > 3) {
    PrintSendUsage();
    return 1;
  }
  std::string body;
  if (args.size() == 3) {
    if (args[1] != L"--body-file" || !ReadFileBytes(args[2], body)) {
      std::fputs("varnctl: cannot read the body file\n", stderr);
      return 1;
    }
  } else if (args.size() == 2) {
    if (args[1] == L"--body-file") {
      PrintSendUsage();
      return 1;
    }
    body = Qn::Utf16ToUtf8(args[1]);
  }
  VarnctlClient client(ns, channel);
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client.Request(id, body, kRequestTimeoutMs, status, response);
  if (result != QnIPC_Ok) {
    std::fprintf(stderr, "varnctl: the plug-in could not be reached (error %u)\n", result);
    return 2;
  }
  std::printf("status %u\n", status);
  if (!response.empty()) {
    std::fwrite(response.data(), 1, response.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  return 0;
}

uint32_t __stdcall OnListenMessage(uint32_t id, const void* body, uint32_t bodySize,
                                   void* message, void* /*context*/) {
  try {
    const wchar_t* sender = QnIPC_MessageGetSenderChannel(message);
    const std::string text(static_cast<const char*>(body), body != nullptr ? bodySize : 0);
    std::printf("message %u %s (from %ls)\n", id, text.c_str(), sender != nullptr ? sender : L"");
    std::fflush(stdout);
    return 0;
  } catch (...) {
    return 1;
  }
}

BOOL WINAPI OnConsoleControl(DWORD /*type*/) {
  if (g_stopListening != nullptr) SetEvent(g_stopListening);
  return TRUE;
}

int Listen(const std::wstring& ns, const std::vector<std::wstring>& args) {
  if (!args.empty()) {
    PrintListenUsage();
    return args[0] == L"--help" ? 0 : 1;
  }
  const std::wstring channel = VarnctlOwnChannel();
  g_stopListening = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stopListening == nullptr) return 2;
  uint32_t server = 0;
  const uint32_t result =
      QnIPC_RunServer(&server, ns.c_str(), channel.c_str(), 4, &OnListenMessage, nullptr, 0);
  if (result != QnIPC_Ok) {
    std::fprintf(stderr, "varnctl: cannot serve channel %ls (error %u)\n", channel.c_str(), result);
    CloseHandle(g_stopListening);
    return 2;
  }
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  std::printf("listening on %ls\n", channel.c_str());
  std::fflush(stdout);
  WaitForSingleObject(g_stopListening, INFINITE);
  QnIPC_StopServer(server);
  CloseHandle(g_stopListening);
  return 0;
}

int Run(int argc, wchar_t** argv) {
  std::wstring ns = L"default";
  std::wstring channel;
  int i = 1;
  for (; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--help" || arg == L"-h") {
      PrintUsage();
      return 0;
    }
    if ((arg == L"--namespace" || arg == L"--channel") && i + 1 < argc) {
      (arg == L"--namespace" ? ns : channel) = argv[++i];
      continue;
    }
    break;
  }
  if (i >= argc) {
    PrintUsage();
    return 1;
  }
  const std::wstring command = argv[i];
  std::vector<std::wstring> rest(argv + i + 1, argv + argc);
  if (command == L"send") return Send(ns, channel, rest);
  if (command == L"listen") return Listen(ns, rest);
  if (command == L"shell") return RunVarnctlShell(ns, channel, rest);
  PrintUsage();
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Response bytes go out unchanged; lines end with "\n" alone.
  _setmode(_fileno(stdout), _O_BINARY);
  try {
    return Run(argc, argv);
  } catch (...) {
    std::fputs("varnctl: internal error\n", stderr);
    return 1;
  }
}
