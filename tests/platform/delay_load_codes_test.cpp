// CallDelayLoadInitializer and the first call outside it, through a real delayed import
// of the probe library. The probe lies beside this exe, where the default search would
// find it; the resolver must not. Steps share the process's one import slot, so they
// run in order in one test.
#include <gtest/gtest.h>

#include <windows.h>
#include <delayimp.h>

#include <cstring>
#include <string>

#include "delay_probe.h"
#include "platform/delay_load_manager.h"
#include "platform/path_helpers.h"
#include "tests/support/scoped_test_key.h"

namespace {

DWORD g_exceptionCode = 0;
std::string g_exceptionDll;

int32_t __stdcall ReplacementCalls() { return -7; }

// Stands in for a caller's handler: records the delay-load exception and lets the
// call continue with a replacement function, as the platform's protocol allows.
LONG CALLBACK DelayLoadHandler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if ((record->ExceptionCode & 0xFFFF0000u) != 0xC06D0000u || record->NumberParameters < 1) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  auto* info = reinterpret_cast<DelayLoadInfo*>(record->ExceptionInformation[0]);
  g_exceptionCode = record->ExceptionCode;
  g_exceptionDll = info->szDll != nullptr ? info->szDll : "";
  info->pfnCur = reinterpret_cast<FARPROC>(&ReplacementCalls);
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(DelayLoadCodes, InitializerCallsReportCodesAndTheFirstCallOutsideRaises) {
  const std::wstring namespaceName = UniqueName(L"varn_codes");
  ScopedTestKey cleanup(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + namespaceName);
  Qn::DelayLoadResult result{};

  // Not registered: not found, although the file lies beside the exe.
  std::memset(&result, 'x', sizeof(result));
  EXPECT_EQ(Qn::CallDelayLoadInitializer(namespaceName.c_str(), &Probe_DelayLoadInitialize,
                                         &result),
            1);
  EXPECT_EQ(result.code, 1);
  EXPECT_STREQ(result.dllName, "varn_delay_probe.dll");
  EXPECT_EQ(GetModuleHandleW(L"varn_delay_probe.dll"), nullptr);

  // Outside CallDelayLoadInitializer the same failure raises 0xC06D007E.
  PVOID handler = AddVectoredExceptionHandler(1, &DelayLoadHandler);
  EXPECT_EQ(Probe_DependenciesCalls(), -7);
  RemoveVectoredExceptionHandler(handler);
  EXPECT_EQ(g_exceptionCode, 0xC06D007Eu);
  EXPECT_EQ(g_exceptionDll, "varn_delay_probe.dll");

  // Registered: the library loads; a function it lacks gives 2 with its name.
  ScopedRegistryValue value(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespaceName),
                            L"varn_delay_probe.dll",
                            Qn::JoinPath(ExeDirectory(), L"varn_delay_probe.dll"));
  EXPECT_EQ(Qn::CallDelayLoadInitializer(namespaceName.c_str(), &Probe_Missing, &result), 2);
  EXPECT_EQ(result.code, 2);
  EXPECT_STREQ(result.dllName, "varn_delay_probe.dll");
  EXPECT_NE(GetModuleHandleW(L"varn_delay_probe.dll"), nullptr);

  EXPECT_EQ(Qn::CallDelayLoadInitializer(namespaceName.c_str(), &Probe_DelayLoadInitialize,
                                         &result),
            0);
  EXPECT_EQ(result.code, 0);
  EXPECT_STREQ(result.dllName, "");
  EXPECT_EQ(Qn::CallDelayLoadInitializer(namespaceName.c_str(), &Probe_DelayLoadInitialize,
                                         nullptr),
            0);

  // Loaded once, told the namespace once, although four calls went through.
  EXPECT_EQ(Probe_DependenciesCalls(), 1);
  EXPECT_EQ(std::wstring(Probe_DependenciesNamespace()), namespaceName);

  // No initialiser: 3, and the manager keeps the namespace of the last real call.
  std::strcpy(result.dllName, "stale");
  EXPECT_EQ(Qn::CallDelayLoadInitializer(L"another", nullptr, &result), 3);
  EXPECT_EQ(result.code, 3);
  EXPECT_STREQ(result.dllName, "");
  EXPECT_EQ(Qn::CallDelayLoadInitializer(L"another", nullptr, nullptr), 3);
  EXPECT_EQ(Qn::DelayLoadManager::Instance().Namespace(), namespaceName);
}

// A failure recorded for the running initialiser keeps at most 259 characters of the
// library name, and the first failure of a call is the one reported.
void __stdcall RecordLongNameFailure() {
  const std::string name(300, 'n');
  EXPECT_TRUE(Qn::DelayLoadManager::Instance().RecordGuardedFailure(2, name.c_str()));
  EXPECT_TRUE(Qn::DelayLoadManager::Instance().RecordGuardedFailure(1, "second.dll"));
}

TEST(DelayLoadCodes, RecordedLibraryNameIsCutTo259Characters) {
  Qn::DelayLoadResult result{};
  EXPECT_EQ(Qn::CallDelayLoadInitializer(L"varn_cut", &RecordLongNameFailure, &result), 2);
  EXPECT_EQ(std::string(result.dllName), std::string(259, 'n'));
  // Outside a guarded call nothing is recorded: the helper raises instead.
  EXPECT_FALSE(Qn::DelayLoadManager::Instance().RecordGuardedFailure(1, "x.dll"));
}

}  // namespace
