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
// A key below HKEY_CURRENT_USER for the vault stand-in's failure switch
// (standin/vault/test_seams.h). The stand-in is loaded by the plug-in's initialize, so
// the variable is read and handed over each time a plug-in of this process has loaded
// its libraries (plugin_test_seams.h), as it stands then; unset, nothing is handed over.
inline constexpr wchar_t kVaultFailureKeyVariable[] = L"VARN_TEST_VAULT_FAILURE_KEY";

// Sets every seam whose variable is set; the others keep their defaults. The vault's
// failure key is handed over later, by the hook this installs: the library may not be
// loaded yet, and a test build runs this under the loader lock.
void ApplyTestSeamsFromEnvironment();

}  // namespace TestSupport
