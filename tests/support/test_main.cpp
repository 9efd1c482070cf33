// The main routine of every test exe: it hands the test's seams from its environment to
// the in-process seams (test_seams_from_environment.h), then runs the tests.
//
// A crash must fail the test. Under Wine an unhandled exception starts the debugger,
// which writes its report and lets the process end with exit code 0, so a crashed test
// would count as passed; the filter below ends the process at once with the exception
// code instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "tests/support/test_seams_from_environment.h"

namespace {

LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  std::fprintf(stderr, "\nunhandled exception 0x%08lX at %p: the test process ends\n",
               static_cast<unsigned long>(code), exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), code != 0 ? code : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(&EndOnUnhandledException);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  TestSupport::ApplyTestSeamsFromEnvironment();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
