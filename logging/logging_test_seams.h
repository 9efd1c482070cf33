// The logging layer's test seams, set in-process by a test. The shipped code never sets
// them and reads no switch from outside for them.
#pragma once

#include <string>

#include "logging/logging_configuration.h"

namespace QnOrbLogging::LoggingTestSeams {

// The key path read in place of kLoggingKey (same hives and views) by every function of
// logging_configuration.h that reads the logging key, so that a test sets levels and log
// roots of its own instead of changing the ones every process of the prefix shares.
// Empty (the default) is kLoggingKey. Returns the previous path; LoggingKeyPath gives
// the one in effect. Set it before the logs that should follow it are opened.
std::wstring SetLoggingKey(std::wstring keyPath);

// Installs the token tests the file context asks (null members fall back to the real
// tests), to play other kinds of process: every process under Wine is an elevated
// administrator. Returns the previous ones.
ProcessTokenTests SetProcessTokenTests(ProcessTokenTests tests);

}  // namespace QnOrbLogging::LoggingTestSeams
