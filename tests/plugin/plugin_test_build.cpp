// The plug-in's test build (VarnApiPlugin_32_test.dll): the shipped plug-in's code and
// export, and at load its test seams from the test's environment, so that a test that
// runs it in a host process sets them as a test exe does. Never shipped.
#include "tests/support/test_seams_from_environment.h"

namespace {

[[maybe_unused]] const bool g_seamsApplied =
    (TestSupport::ApplyTestSeamsFromEnvironment(), true);

}  // namespace
