// A host and a device caller that link the import libraries and call through
// the declared stdcall prototypes, as programs built against the SDK would.
#include "KQProvider.h"
#include "KQSDServiceControl.h"
#include "KQSimControl.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ImportLib, ResolveTheStdcallPrototypes) {
    char name[16] = {};
    unsigned size = sizeof name;
    EXPECT_EQ(0, KQSDServiceControl(KQSD_GET_SERVICE_NAME, name, &size));
    EXPECT_EQ(std::string("LocalDevice"), name);
    EXPECT_EQ(-2, KQSDServiceControl(0, nullptr, nullptr));

    ProviderInfo* info = nullptr;
    EXPECT_EQ(0, KQPGetProviderInfo(&info));
    EXPECT_NE(nullptr, info);
    char reply[64] = {};
    EXPECT_EQ(0, KQSimControl("count receive", reply, sizeof reply));
    EXPECT_EQ(std::string("0"), reply);

    // Bound by the loader to the DLLs beside this program.
    EXPECT_NE(nullptr, GetModuleHandleA("eKQLPDEV.dll"));
    EXPECT_NE(nullptr, GetModuleHandleA("KQPLPTSim.dll"));
}

} // namespace
