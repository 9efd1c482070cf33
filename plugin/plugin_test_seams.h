// The plug-in layer's test seams, set in-process by a test (or by a test build of the
// plug-in, from the test's own environment: tests/support/test_seams_from_environment.h).
// The shipped code never sets them and reads no switch from outside for them.
#pragma once

#include <chrono>

namespace Qn::Varn::PluginTestSeams {

// The pause between two sends of a session's validation (989) while the client's channel
// is temporarily unavailable; 100 ms unless set. Tests of the retry count shorten it.
// Any thread; read at each pause.
void SetValidationRetryPause(std::chrono::milliseconds pause);

// Called by initialize on its own thread once the product libraries are loaded and
// before the plug-in serves (its IPC server starts), so that a test can reach a seam of
// a library that is loaded only then; null (the default) calls nothing. Any thread; the
// hook in force when initialize gets there is the one called.
using LibrariesLoadedHook = void (*)();
void SetLibrariesLoadedHook(LibrariesLoadedHook hook);

}  // namespace Qn::Varn::PluginTestSeams
