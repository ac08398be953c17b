// The tools use libraries that signal through exceptions (CLI11 reports
// --help and --version by throwing), so a toolchain whose start files leave
// the unwind tables unregistered turns every throw into std::terminate.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

struct Signal {
    int code;
};

[[noreturn]] void ThrowFromDeep(int depth) {
    if (depth == 0) throw Signal{42};
    ThrowFromDeep(depth - 1);
}

TEST(ToolchainExceptions, ProgramCatchesThroughFramesAndCallbacks) {
    int caught = 0;
    try {
        std::function<void()> callback = [] { ThrowFromDeep(5); };
        callback();
    } catch (const Signal& s) {
        caught = s.code;
    }
    EXPECT_EQ(caught, 42);
    EXPECT_THROW(std::string().at(1), std::out_of_range);
}

TEST(ToolchainExceptions, DllCatchesItsOwn) {
    HMODULE probe = LoadLibraryA("kqthrowprobe.dll");
    ASSERT_NE(probe, nullptr) << GetLastError();
    typedef int(__cdecl * Probe)(int);
    Probe fn = reinterpret_cast<Probe>(reinterpret_cast<void*>(GetProcAddress(probe, "KqThrowProbe")));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(6), 7);
    FreeLibrary(probe);
}

}  // namespace
