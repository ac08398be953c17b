// The export's codes and results, in this process: nothing here starts the device.
#include "HostProcess.h"
#include "KQSDServiceControl.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Loads eKQLPDEV.dll for each test and calls it only through the entry found by name, as a host
// would. The device is never started, so every result comes from the export itself.
class Export : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the DLL is loaded, so that even lines traced while loading go to this test's
        // file.
        SetEnvironmentVariableA("EKQ_TRACE_FILE", trace.Path().c_str());
        module = LoadLibraryA((kqtest::ExeDir() + "eKQLPDEV.dll").c_str());
        ASSERT_NE(nullptr, module);
        control = reinterpret_cast<KQSD_ServiceControl>(
            reinterpret_cast<void*>(GetProcAddress(module, KQSD_ENTRY_NAME)));
        ASSERT_NE(nullptr, control);
    }
    void TearDown() override {
        // Null after a test that unloaded the DLL itself; freeing it twice would drop a reference
        // this fixture does not hold.
        if (module) FreeLibrary(module);
    }
    kqtest::TraceFile trace{kqtest::TraceFile::NewPath("export")};
    HMODULE module = nullptr;
    KQSD_ServiceControl control = nullptr;
};

TEST_F(Export, UnknownCodesReturnMinusTwoAndTraceNothing) {
    for (unsigned code : {0u, 5u, 6u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        unsigned size = 64;
        char buf[64] = {};
        EXPECT_EQ(-2, control(code, buf, &size)) << code;
    }
    EXPECT_TRUE(trace.Texts().empty());
}

TEST_F(Export, ServiceNameBufferSizes) {
    // "LocalDevice" takes 11 characters and a terminator, so 12 is the smallest size accepted.
    // Sizes 0 and 11 return -1 and set the size to 13; a successful call leaves it as it was.
    struct Case {
        unsigned size;
        int result;
        unsigned sizeAfter;
        bool written;
    } cases[] = {{0, -1, 13, false}, {11, -1, 13, false}, {12, 0, 12, true}, {13, 0, 13, true}, {200, 0, 200, true}};
    for (const Case& c : cases) {
        char buf[256];
        std::memset(buf, 'x', sizeof buf);
        unsigned size = c.size;
        EXPECT_EQ(c.result, control(KQSD_GET_SERVICE_NAME, buf, &size)) << c.size;
        EXPECT_EQ(c.sizeAfter, size) << c.size;
        if (c.written) {
            EXPECT_EQ(0, std::memcmp(buf, "LocalDevice", 12)) << c.size;
            // The byte behind the terminator is untouched even when the buffer is larger.
            EXPECT_EQ('x', buf[12]) << c.size;
        } else {
            EXPECT_EQ('x', buf[0]) << c.size;
        }
    }
    unsigned size = 100;
    EXPECT_EQ(-3, control(KQSD_GET_SERVICE_NAME, nullptr, &size));
    EXPECT_EQ(100u, size);
    // Five cases and the call with a null buffer: refused calls are traced too.
    EXPECT_EQ(6u, trace.Count("[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] getServiceName "));
}

TEST_F(Export, ReleaseWithNullNameReturnsZero) {
    EXPECT_EQ(0, control(KQSD_RELEASE, nullptr, nullptr));
    EXPECT_EQ(0, control(KQSD_RELEASE, const_cast<char*>("SomeModule"), nullptr));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] release [SomeModule](IN)"));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] release [SomeModule](OUT)"));
}

TEST_F(Export, UnloadWithoutStartRunsTheShutdownOnce) {
    FreeLibrary(module);
    // Keeps TearDown from freeing the handle again.
    module = nullptr;
    EXPECT_EQ(nullptr, GetModuleHandleA("eKQLPDEV.dll"));
    // With no threads the joint wait fails at once and says so.
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [SHUTDOWN] WaitForMultipleObjects failed."));
}

TEST_F(Export, ExportedByNameAtOrdinalOne) {
    // GetProcAddress takes an ordinal in place of a name when the pointer's value fits in its low
    // 16 bits, here 1.
    EXPECT_EQ(reinterpret_cast<void*>(control),
              reinterpret_cast<void*>(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1)))));
}

} // namespace
