// Which library the caller loads for each "Path" setting, with copies
// planted in the current folder and on PATH that must never be the ones
// loaded.
#include "CallKQPLPT.h"
#include "HostProcess.h"
#include "ProviderSetup.h"
#include "ReplySink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string ModulePath(HMODULE module) {
    if (!module) return std::string();
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, n < sizeof path ? n : 0);
}

bool SameFile(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// A scratch folder of this process, removed with what was copied into it.
class Folder {
public:
    explicit Folder(const std::string& tag) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        m_path = std::string(temp) + "kqplant_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~Folder() {
        for (const std::string& f : m_files) DeleteFileA(f.c_str());
        RemoveDirectoryA(m_path.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Copy(const std::string& fromBin, const std::string& as) {
        m_files.push_back(m_path + as);
        return CopyFileA((kqtest::ExeDir() + fromBin).c_str(), (m_path + as).c_str(), FALSE) != FALSE;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// Runs with a current folder and a PATH that both hold planted copies.
class ProviderLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kqtest::RemoveSimConfigValue());
        ASSERT_TRUE(planted.Copy("KQPLPTSim.dll", "KQPLPTSim.dll"));
        ASSERT_TRUE(planted.Copy("KQPLPTSim.dll", "OnlyPlanted.dll"));
        ASSERT_TRUE(planted.Copy("KQPTestDep.dll", "KQPTestDep.dll"));
        GetCurrentDirectoryA(sizeof m_oldDir, m_oldDir);
        ASSERT_TRUE(SetCurrentDirectoryA(planted.Path().c_str()));
        static char searchPath[32768];
        GetEnvironmentVariableA("PATH", searchPath, sizeof searchPath);
        m_oldPath = searchPath;
        SetEnvironmentVariableA("PATH", (planted.Path() + ";" + m_oldPath).c_str());
    }
    void TearDown() override {
        SetCurrentDirectoryA(m_oldDir);
        SetEnvironmentVariableA("PATH", m_oldPath.c_str());
    }

    // Initializes a caller with this setting; the full path of the module
    // named `loaded` while it is loaded ("" if it is not), checked before the
    // caller frees it.
    std::string LoadedBy(DWORD type, const std::string& value, const std::string& loaded) {
        if (!path.SetRaw(type, value.c_str(), static_cast<DWORD>(value.size() + 1))) return "setting not written";
        std::string file;
        {
            CCallKQPLPT caller;
            caller.Initialize(sink.ThreadId());
            file = ModulePath(GetModuleHandleA(loaded.c_str()));
            caller.Shutdown();
        }
        EXPECT_EQ(nullptr, GetModuleHandleA(loaded.c_str())) << "freed with the caller";
        return file;
    }

    Folder planted{"cwd"};
    kqtest::ScopedProviderPath path;
    ReplySink sink;
    char m_oldDir[MAX_PATH] = {};
    std::string m_oldPath;
};

TEST_F(ProviderLoad, PathsResolveToTheLibraryFolderNeverToPlantedCopies) {
    const std::string bin = kqtest::ExeDir();
    const std::string sim = bin + "KQPLPTSim.dll";
    SetEnvironmentVariableA("KQ_TEST_BIN", bin.c_str());
    SetEnvironmentVariableA("KQ_TEST_SIM_NAME", "KQPLPTSim.dll");
    SetEnvironmentVariableA("KQ_TEST_LONG", std::string(300, 'd').c_str());
    const std::string noDrive = sim.substr(2);  // "\...\KQPLPTSim.dll"
    const std::string binName = bin.substr(bin.find_last_of('\\', bin.size() - 2) + 1);  // "bin\"
    struct Case {
        const char* what;
        DWORD type;
        std::string value, module, expected;  // expected "": nothing loaded
    } cases[] = {
        {"absolute", REG_SZ, sim, "KQPLPTSim.dll", sim},
        {"relative: the library folder, not the planted copy", REG_SZ, "KQPLPTSim.dll", "KQPLPTSim.dll", sim},
        {"relative with dots", REG_SZ, ".\\..\\" + binName + "KQPLPTSim.dll", "KQPLPTSim.dll", sim},
        {"root of the library's drive", REG_SZ, noDrive, "KQPLPTSim.dll", sim},
        {"only in the current folder and on PATH", REG_SZ, "OnlyPlanted.dll", "OnlyPlanted.dll", ""},
        {"expanded to absolute", REG_EXPAND_SZ, "%KQ_TEST_BIN%KQPLPTSim.dll", "KQPLPTSim.dll", sim},
        {"expanded to relative", REG_EXPAND_SZ, "%KQ_TEST_SIM_NAME%", "KQPLPTSim.dll", sim},
        {"too long once expanded", REG_EXPAND_SZ, "%KQ_TEST_LONG%\\KQPLPTSim.dll", "KQPLPTSim.dll", ""},
        {"drive-relative", REG_SZ, sim.substr(0, 2) + "KQPLPTSim.dll", "KQPLPTSim.dll", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = LoadedBy(c.type, c.value, c.module);
        if (c.expected.empty())
            EXPECT_EQ("", got);
        else
            EXPECT_TRUE(SameFile(c.expected, got)) << got;
    }
}

TEST_F(ProviderLoad, ProviderDependenciesComeFromItsFolderOnly) {
    // The provider alone in its folder; its dependency only in the current
    // folder and on PATH.
    Folder alone("alone");
    ASSERT_TRUE(alone.Copy("KQPTestProv.dll", "KQPTestProv.dll"));
    EXPECT_EQ("", LoadedBy(REG_SZ, alone.Path() + "KQPTestProv.dll", "KQPTestProv.dll"));
    EXPECT_EQ(nullptr, GetModuleHandleA("KQPTestDep.dll"));

    // With its dependency beside it, it loads (and then refuses to describe
    // itself, which leaves it loaded until the caller goes).
    ASSERT_TRUE(alone.Copy("KQPTestDep.dll", "KQPTestDep.dll"));
    EXPECT_TRUE(SameFile(alone.Path() + "KQPTestProv.dll",
                         LoadedBy(REG_SZ, alone.Path() + "KQPTestProv.dll", "KQPTestProv.dll")));
}

} // namespace
