// The browser layer's test seams, set in-process by a test (or by a test build of a
// binary, from the test's own environment: tests/support/test_seams_from_environment.h).
// The shipped code never sets them and reads no switch from outside for them.
#pragma once

#include <string>

namespace Qn::Varn::BrowserTestSeams {

// Every registration key, per-user and machine-wide alike, lies below `prefix` (a key
// path, no trailing backslash) instead of the browsers' real keys, so that tests running
// side by side have keys of their own. Empty: the real keys (the default). Any thread;
// takes effect at the next registration call.
void SetKeyPrefix(const std::wstring& prefix);

}  // namespace Qn::Varn::BrowserTestSeams
