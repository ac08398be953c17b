// Where the "Path" setting leads, without loading anything: the path forms
// against the library folder, and the registry reads with the rights a
// service account has, through a stand-in registry.
#include "ProviderPath.h"
#include "ProviderSetting.h"

#include "KQProvider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kqdev;

namespace {

// The join is purely textual: ".." and "." stay in the result and slashes keep their direction, so
// "sub/p.dll" gives "Z:\lib\sub/p.dll". A backslash is added only when the folder does not already
// end in a separator of either kind.
TEST(ProviderPath, FormsResolveAgainstTheLibraryFolderOnly) {
    const char* lib = "Z:\\lib\\";
    struct Case {
        const char* path;
        const char* folder;
        const char* resolved;  // nullptr: refused
    } cases[] = {
        {"C:\\Program Files (x86)\\ZARNO\\p.dll", lib, "C:\\Program Files (x86)\\ZARNO\\p.dll"},
        {"\\\\server\\share\\p.dll", lib, "\\\\server\\share\\p.dll"},
        {"//server/share/p.dll", lib, "//server/share/p.dll"},
        {"\\\\?\\C:\\p.dll", lib, "\\\\?\\C:\\p.dll"},
        {"p.dll", lib, "Z:\\lib\\p.dll"},
        {"p.dll", "Z:\\lib", "Z:\\lib\\p.dll"},
        {"p.dll", "Z:/lib/", "Z:/lib/p.dll"},
        {"sub/p.dll", lib, "Z:\\lib\\sub/p.dll"},
        {"..\\p.dll", lib, "Z:\\lib\\..\\p.dll"},
        {".\\p.dll", lib, "Z:\\lib\\.\\p.dll"},
        {"p.dll", "\\\\server\\share\\lib\\", "\\\\server\\share\\lib\\p.dll"},
        // The root of the library's drive, not of the current one.
        {"\\dir\\p.dll", lib, "Z:\\dir\\p.dll"},
        {"\\dir\\p.dll", "\\\\server\\share\\lib\\", "\\\\server\\share\\dir\\p.dll"},
        // The current folder of a drive is process state: refused.
        {"C:p.dll", lib, nullptr},
        {"", lib, nullptr},
        // Without an absolute folder there is nothing to resolve against.
        {"p.dll", "", nullptr},
        {"p.dll", "lib\\", nullptr},
        {"p.dll", "\\\\server", nullptr},
        {"\\dir\\p.dll", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        // Filled with 'x' so that a refusal has to write the terminator itself; a buffer left
        // untouched would not compare equal to "".
        char out[64];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.resolved != nullptr, ResolveProviderPath(c.path, c.folder, out, sizeof out));
        EXPECT_EQ(std::string(c.resolved ? c.resolved : ""), out);
    }
}

TEST(ProviderPath, ResultThatDoesNotFitIsRefusedWhole) {
    const std::string whole = "Z:\\lib\\provider.dll";
    // Exactly 19 characters plus the terminator, so this size of 20 is the smallest that can
    // succeed.
    std::vector<char> out(whole.size() + 1, 'x');
    ASSERT_TRUE(ResolveProviderPath("provider.dll", "Z:\\lib\\", out.data(), out.size()));
    EXPECT_EQ(whole, out.data());
    // 19 is short by the terminator alone, 8 holds the folder "Z:\lib\" and a terminator but none
    // of the name, and 1 holds just the terminator. Each must leave an empty string, not a
    // truncated path that could name another file.
    for (size_t size : {whole.size(), size_t(8), size_t(1)}) {
        std::vector<char> small(size, 'x');
        EXPECT_FALSE(ResolveProviderPath("provider.dll", "Z:\\lib\\", small.data(), small.size())) << size;
        EXPECT_EQ('\0', small[0]) << size;
    }
    // With a size of 0 not even a terminator may be written, so the return value is all there is
    // to check.
    char one[1];
    EXPECT_FALSE(ResolveProviderPath("C:\\p.dll", "Z:\\", one, 0));
}

// A registry with one provider key that grants what the test says: reading
// it, and creating it, the way an administrator or a service account may.
struct FakeRegistry {
    // FakeCreate sets this when it succeeds, so a fake must not be shared between cases.
    bool keyExists = true;
    bool mayCreate = false;
    bool valueExists = true;
    DWORD type = REG_SZ;
    std::string value;
    // The rights asked for, noted before a call is granted or denied, so that refused attempts
    // show up too.
    std::vector<REGSAM> opened, created;
    int closes = 0;
};
// The registry calls carry no context argument, so the fakes reach the current case's registry
// through this pointer. It must be set before any of them runs.
FakeRegistry* g_fake = nullptr;
// An arbitrary non-null value, compared but never dereferenced.
HKEY const kFakeKey = reinterpret_cast<HKEY>(0x1234);

// Anything beyond reading values is denied, as HKLM\SOFTWARE is to a
// service account or a non-elevated process.
bool ReadOnly(REGSAM access) { return (access & ~static_cast<REGSAM>(KEY_QUERY_VALUE)) == 0; }

LONG FakeOpen(HKEY root, const char* subKey, REGSAM access, HKEY* key) {
    g_fake->opened.push_back(access);
    if (root != HKEY_LOCAL_MACHINE || std::strcmp(subKey, KQP_LPT_REG_KEY) != 0) return ERROR_FILE_NOT_FOUND;
    // A missing key is reported before the rights are looked at, so asking for too much shows as
    // denied only when the key exists.
    if (!g_fake->keyExists) return ERROR_FILE_NOT_FOUND;
    if (!ReadOnly(access)) return ERROR_ACCESS_DENIED;
    *key = kFakeKey;
    return ERROR_SUCCESS;
}

LONG FakeCreate(HKEY, const char*, REGSAM access, HKEY* key) {
    g_fake->created.push_back(access);
    if (!g_fake->mayCreate || !ReadOnly(access)) return ERROR_ACCESS_DENIED;
    g_fake->keyExists = true;
    // A key just created is empty, so the query that follows finds no value.
    g_fake->valueExists = false;
    *key = kFakeKey;
    return ERROR_SUCCESS;
}

// Follows the registry's size protocol: null data asks for the size alone, and a buffer too small
// gets the needed size back with nothing copied.
LONG FakeQuery(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
    if (key != kFakeKey || std::strcmp(name, KQP_LPT_REG_VALUE) != 0 || !g_fake->valueExists)
        return ERROR_FILE_NOT_FOUND;
    *type = g_fake->type;
    // The terminator counts: "kqplpt.dll" needs 11 bytes.
    DWORD needed = static_cast<DWORD>(g_fake->value.size() + 1);
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data) std::memcpy(data, g_fake->value.c_str(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

void FakeClose(HKEY) { ++g_fake->closes; }

// Filled by position, so the order has to match the members of RegistryCalls.
const RegistryCalls kFakeCalls = {FakeOpen, FakeCreate, FakeQuery, FakeClose};

// Unlike ResolveProviderPath alone, the whole read also collapses dots: "..\prov\.\kqplpt.dll"
// against "Z:\lib\" ends as "Z:\prov\kqplpt.dll".
TEST(ProviderPathSetting, ReadWithTheLeastRightsAndResolved) {
    SetEnvironmentVariableA("KQ_TEST_PROVIDERS", "C:\\Program Files (x86)\\ZARNO\\Providers");
    SetEnvironmentVariableA("KQ_TEST_LONG", std::string(300, 'd').c_str());
    // With MAX_PATH at 260 this is 252 characters; the 7 of the folder make 259, and the
    // terminator fills the buffer. One more 'f' leaves no room for it.
    const std::string fit(MAX_PATH - 1 - 7, 'f');  // "Z:\lib\" + fit is MAX_PATH - 1
    struct Case {
        const char* what;
        bool keyExists, mayCreate, valueExists;
        DWORD type;
        std::string value;
        const char* path;  // nullptr: no provider
        bool creates;
    } cases[] = {
        {"absolute", true, false, true, REG_SZ, "C:\\P\\kqplpt.dll", "C:\\P\\kqplpt.dll", false},
        {"relative", true, false, true, REG_SZ, "kqplpt.dll", "Z:\\lib\\kqplpt.dll", false},
        {"relative, up a level", true, false, true, REG_SZ, "..\\prov\\.\\kqplpt.dll", "Z:\\prov\\kqplpt.dll", false},
        {"expanded", true, false, true, REG_EXPAND_SZ, "%KQ_TEST_PROVIDERS%\\kqplpt.dll",
         "C:\\Program Files (x86)\\ZARNO\\Providers\\kqplpt.dll", false},
        {"not expanded when REG_SZ", true, false, true, REG_SZ, "%KQ_TEST_PROVIDERS%\\kqplpt.dll",
         "Z:\\lib\\%KQ_TEST_PROVIDERS%\\kqplpt.dll", false},
        {"too long once expanded", true, false, true, REG_EXPAND_SZ, "%KQ_TEST_LONG%\\kqplpt.dll", nullptr, false},
        {"fits once resolved", true, false, true, REG_SZ, fit, "fit", false},
        {"too long once resolved", true, false, true, REG_SZ, fit + "f", nullptr, false},
        {"drive-relative", true, false, true, REG_SZ, "C:kqplpt.dll", nullptr, false},
        {"missing value", true, false, false, REG_SZ, "", nullptr, false},
        {"not a text", true, false, true, REG_MULTI_SZ, "C:\\P\\kqplpt.dll", nullptr, false},
        // No key: an administrator's run creates it; a service account may
        // not, and that is the same as having no provider.
        {"key created", false, true, false, REG_SZ, "", nullptr, true},
        {"key not creatable", false, false, false, REG_SZ, "", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry fake;
        fake.keyExists = c.keyExists;
        fake.mayCreate = c.mayCreate;
        fake.valueExists = c.valueExists;
        fake.type = c.type;
        fake.value = c.value;
        g_fake = &fake;
        char out[MAX_PATH];
        std::memset(out, 'x', sizeof out);
        bool ok = ReadProviderSetting(kFakeCalls, "Z:\\lib\\", out, sizeof out);
        // The fake dies with this turn of the loop, so no pointer to it is kept.
        g_fake = nullptr;
        // "fit" is a marker, since the table holds plain literals and that path is built at run
        // time. A null path expects the empty string that goes with a refusal.
        std::string expected = !c.path ? "" : std::string(c.path) == "fit" ? "Z:\\lib\\" + fit : c.path;
        EXPECT_EQ(!expected.empty(), ok);
        EXPECT_EQ(expected, out);
        // Exactly one open, with the right to query values and nothing more. A first try with
        // wider rights and a fallback would leave a second entry here.
        EXPECT_EQ((std::vector<REGSAM>{KEY_QUERY_VALUE}), fake.opened);
        EXPECT_EQ(c.creates ? std::vector<REGSAM>{KEY_QUERY_VALUE} : std::vector<REGSAM>{}, fake.created);
        // A handle comes from either the open or the create, and must be closed once even when the
        // value is then refused. With neither granted, nothing may be closed.
        bool opened = c.keyExists || c.mayCreate;
        EXPECT_EQ(opened ? 1 : 0, fake.closes);
    }
}

} // namespace
