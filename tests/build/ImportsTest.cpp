// What the DLLs import: the device and the IPP provider only Windows system
// DLLs and the trace library, the simulated provider only system DLLs.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

template <class T>
T At(const std::vector<unsigned char>& b, size_t off) {
    T v{};
    if (off + sizeof(T) <= b.size()) std::memcpy(&v, &b[off], sizeof(T));
    return v;
}

// Names in the import directory of a PE file, lower case.
std::set<std::string> ImportedDlls(const std::vector<unsigned char>& b) {
    std::set<std::string> out;
    const size_t pe = At<uint32_t>(b, 0x3C);
    const size_t opt = pe + 24;
    const uint16_t sections = At<uint16_t>(b, pe + 6);
    const uint16_t optSize = At<uint16_t>(b, pe + 20);
    const uint32_t importRva = At<uint32_t>(b, opt + 104);  // data directory 1 of a PE32 header
    auto toOffset = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sections; ++i) {
            size_t s = opt + optSize + i * 40u;
            uint32_t va = At<uint32_t>(b, s + 12), size = At<uint32_t>(b, s + 16), raw = At<uint32_t>(b, s + 20);
            if (rva >= va && rva < va + size) return raw + (rva - va);
        }
        return 0;
    };
    for (size_t d = toOffset(importRva); d && d + 20 <= b.size(); d += 20) {
        uint32_t nameRva = At<uint32_t>(b, d + 12);
        if (!nameRva) break;
        std::string name;
        for (size_t p = toOffset(nameRva); p && p < b.size() && b[p]; ++p)
            name += static_cast<char>(std::tolower(b[p]));
        out.insert(name);
    }
    return out;
}

TEST(Imports, OnlySystemLibrariesAndTheTraceLibrary) {
    std::vector<unsigned char> image = ReadFileBytes(kqtest::ExeDir() + "eKQLPDEV.dll");
    ASSERT_GT(image.size(), 1024u);
    std::set<std::string> dlls = ImportedDlls(image);
    ASSERT_TRUE(dlls.count("ekqutil.dll"));
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "advapi32.dll", "winspool.drv",
                                           "msvcrt.dll",   "ntdll.dll",  "ekqutil.dll"};
    for (const std::string& d : dlls) EXPECT_TRUE(allowed.count(d)) << "unexpected import " << d;
}

} // namespace

namespace {

// toml++ is header-only and the runtime is linked in: the simulated provider
// needs the system and nothing else, not even the trace library.
TEST(Imports, SimulatedProviderOnlySystemLibraries) {
    std::vector<unsigned char> image = ReadFileBytes(kqtest::ExeDir() + "KQPLPTSim.dll");
    ASSERT_GT(image.size(), 1024u);
    const std::set<std::string> allowed = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll"};
    std::set<std::string> dlls = ImportedDlls(image);
    EXPECT_FALSE(dlls.empty());
    for (const std::string& d : dlls) EXPECT_TRUE(allowed.count(d)) << "unexpected import " << d;
}

} // namespace

namespace {

// TLS comes from the system too: SChannel (secur32) and its certificate
// checks (crypt32). Its causes go into the framework's trace library.
TEST(Imports, IppProviderOnlySystemLibrariesAndTheTraceLibrary) {
    std::vector<unsigned char> image = ReadFileBytes(kqtest::ExeDir() + "KQPIPP.dll");
    ASSERT_GT(image.size(), 1024u);
    const std::set<std::string> allowed = {"kernel32.dll", "advapi32.dll", "winspool.drv", "ws2_32.dll",
                                           "secur32.dll",  "crypt32.dll",  "msvcrt.dll",   "ntdll.dll",
                                           "ekqutil.dll"};
    std::set<std::string> dlls = ImportedDlls(image);
    EXPECT_TRUE(dlls.count("secur32.dll"));
    EXPECT_TRUE(dlls.count("ekqutil.dll"));
    for (const std::string& d : dlls) EXPECT_TRUE(allowed.count(d)) << "unexpected import " << d;
}

} // namespace
