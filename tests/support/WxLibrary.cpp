// The library initialised once for the whole test program, as the installer's
// own application object has it: standard paths, message output and the
// command-line parser's usage text need it.
#include <gtest/gtest.h>

#include <wx/init.h>

namespace {

class WxLibrary : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

::testing::Environment* const wxLibrary = ::testing::AddGlobalTestEnvironment(new WxLibrary);

} // namespace
