// The test seams of every layer, taken from the environment of a test: the CTest
// registration (cmake/VarnHelpers.cmake) gives each test its values, and a test exe, or
// a test build of a binary it starts (VarnApiPlugin_32_test.dll), hands them to the
// in-process seams at start-up. Only test binaries contain this: nothing shipped reads a
// test switch.
#pragma once

namespace TestSupport {

// A key path below which the browsers' registration keys lie (browser_test_seams.h).
inline constexpr wchar_t kBrowserKeyPrefixVariable[] = L"VARN_TEST_BROWSER_KEY_PREFIX";
// Milliseconds (0 to 100) between two sends of a session's validation (plugin_test_seams.h).
inline constexpr wchar_t kValidationRetryPauseVariable[] = L"VARN_TEST_VALIDATION_RETRY_PAUSE_MS";

// Sets every seam whose variable is set; the others keep their defaults.
void ApplyTestSeamsFromEnvironment();

}  // namespace TestSupport
