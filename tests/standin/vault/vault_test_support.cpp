#include "tests/standin/vault/vault_test_support.h"

#include <chrono>

namespace VaultTest {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(20);

}  // namespace

int32_t OutstandingStrings() {
  using Counter = int32_t (*)();
  // Only finds a library that is already loaded. A missing export gives -1, so a check for 0 fails
  // instead of passing unnoticed.
  auto counter = reinterpret_cast<Counter>(
      GetProcAddress(GetModuleHandleW(L"qn_varnlib_32.dll"), "QnVarnStandin_OutstandingStrings"));
  return counter != nullptr ? counter() : -1;
}

std::string HostPath(const std::wstring& path) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (convert == nullptr) return std::string();
  char* converted = convert(path.c_str());
  if (converted == nullptr) return std::string();
  std::string result = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

bool RunHostProgram(const std::vector<std::string>& argv, const std::function<bool()>& done) {
  std::wstring commandLine;
  for (const std::string& argument : argv) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += L'"' + Qn::Utf8ToUtf16(argument) + L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(5);
  }
  return true;
}

std::string VaultFixture::PathOf(const std::wstring& name) const {
  return Qn::Utf16ToUtf8(folder_.path() + L"\\" + name);
}

QnVarnStorageHandle VaultFixture::CreateStorage(const std::wstring& name, uint32_t createValue) {
  QnVarnStorageHandle handle = 0;
  EXPECT_EQ(QnVarn_CreateStorage(PathOf(name).c_str(), kPassword, createValue, &handle), kSuccess);
  EXPECT_NE(handle, 0u);
  return handle;
}

void VaultFixture::SetFailure(const wchar_t* function, DWORD code) {
  failureKey_.Set(function, code);
}

std::string VaultFixture::AddEntry(QnVarnStorageHandle handle, const nlohmann::json& entry) {
  char* added = nullptr;
  EXPECT_EQ(QnVarn_AddEntry(handle, entry.dump().c_str(), &added), kSuccess);
  // Stops here after a failed add, as there is no JSON to parse.
  if (added == nullptr) return std::string();
  return TakeJson(added).at("id").get<std::string>();
}

void __stdcall EventRecorder::Callback(void* context, int32_t event, QnVarnResult code) {
  // The context must be the recorder itself, and it must outlive the registration.
  auto* self = static_cast<EventRecorder*>(context);
  std::lock_guard lock(self->mutex);
  self->events.emplace_back(event, code);
  self->changed.notify_all();
}

bool EventRecorder::WaitFor(int32_t event) {
  std::unique_lock lock(mutex);
  // The condition is tested before waiting, so an event that came earlier counts at once; after 20
  // seconds without it the result is false.
  return changed.wait_for(lock, kWaitLimit, [&] {
    for (const auto& [number, code] : events) {
      if (number == event) return true;
    }
    return false;
  });
}

size_t EventRecorder::Count(int32_t event) {
  std::lock_guard lock(mutex);
  size_t count = 0;
  for (const auto& [number, code] : events) count += number == event ? 1 : 0;
  return count;
}

}  // namespace VaultTest
