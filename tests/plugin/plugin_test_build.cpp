// The plug-in's test build (VarnApiPlugin_32_test.dll): the shipped plug-in's code and
// export, and at load its test seams from the test's environment, so that a test that
// runs it in a host process sets them as a test exe does (the vault stand-in's failure
// key goes over once initialize has loaded that library: no library is loaded here,
// under the loader lock). Never shipped.
#include "tests/support/test_seams_from_environment.h"

namespace {

[[maybe_unused]] const bool g_seamsApplied =
    (TestSupport::ApplyTestSeamsFromEnvironment(), true);

}  // namespace
