// Printer search against Wine's spooler list, filled through its registry,
// and against a stand-in spooler whose list changes between calls.
#include "ProviderSetup.h"
#include "TraceFile.h"
#include "searchPrinter.h"

#include <winspool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string g_tracePath = [] {
    std::string path = kqtest::TraceFile::NewPath("search");
    SetEnvironmentVariableA("EKQ_TRACE_FILE", path.c_str());
    SetEnvironmentVariableA("EKQ_TRACE_MASK", "ffffffff");
    return path;
}();

class SearchPrinterSpooler : public ::testing::Test {
protected:
    kqtest::TraceFile trace{g_tracePath};
    size_t Count(const std::string& text) const { return trace.Count(text); }
};

TEST_F(SearchPrinterSpooler, SpoolerListsPrintersWrittenToItsRegistry) {
    kqtest::ScopedPrinters printers({"Office Laser", "Label Writer"});
    std::vector<std::string> listed = kqtest::LocalPrinters();
    ASSERT_EQ(2u, listed.size());
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), "Office Laser"));
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), "Label Writer"));
}

TEST_F(SearchPrinterSpooler, NamesMatchWholeWithoutCase) {
    kqtest::ScopedPrinters printers({"Office Laser", "Label Writer", "Lab-9 Printer"});
    const struct {
        const char* name;
        int found;
    } cases[] = {
        {"Office Laser", 1}, {"office laser", 1}, {"OFFICE LASER", 1}, {"lab-9 printer", 1},
        {"Office", 0},       {"Office Laser ", 0}, {" Office Laser", 0}, {"Office Laser2", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        size_t before = Count("[eKQAPI:eKQLPDEV] Registered Printer ");
        EXPECT_EQ(c.found, SearchPrinter(c.name)) << "'" << c.name << "'";
        // Every registered printer is traced on every call, found or not.
        EXPECT_EQ(before + 3, Count("[eKQAPI:eKQLPDEV] Registered Printer ")) << c.name;
    }
}

TEST_F(SearchPrinterSpooler, NoPrintersGivesZero) {
    kqtest::ScopedPrinters none;
    ASSERT_TRUE(kqtest::LocalPrinters().empty());
    EXPECT_EQ(0, SearchPrinter("Office Laser"));
    EXPECT_EQ(0u, Count("Registered Printer"));
}

TEST_F(SearchPrinterSpooler, NewPrinterIsFoundByTheNextCall) {
    kqtest::ScopedPrinters printers({"First"});
    EXPECT_EQ(0, SearchPrinter("Second"));
    ASSERT_TRUE(kqtest::InstallPrinter("Second", "LPT2:"));
    EXPECT_EQ(1, SearchPrinter("second"));
    ASSERT_TRUE(kqtest::RemovePrinter("First"));
    EXPECT_EQ(0, SearchPrinter("First"));
}

// A spooler whose list of local printers grows by one printer before each
// of its next `growths` enumerations, as when printers are installed while
// the device searches. The size query itself sees the list as it is.
struct GrowingSpooler {
    std::vector<std::string> names{"Office Laser"};
    int growths = 0;
    std::vector<DWORD> offered;  // the buffer size of every call

    DWORD Needed() const {
        DWORD n = static_cast<DWORD>(names.size() * sizeof(PRINTER_INFO_2A));
        for (const std::string& name : names) n += static_cast<DWORD>(name.size() + 1);
        return n;
    }
    BOOL Enumerate(LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
        offered.push_back(size);
        if (buffer && growths > 0) {
            --growths;
            names.push_back("Added " + std::to_string(names.size()));
        }
        *needed = Needed();
        *returned = 0;
        if (!buffer || size < *needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        PRINTER_INFO_2A* records = reinterpret_cast<PRINTER_INFO_2A*>(buffer);
        char* text = reinterpret_cast<char*>(records + names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            std::memset(&records[i], 0, sizeof records[i]);
            std::memcpy(text, names[i].c_str(), names[i].size() + 1);
            records[i].pPrinterName = text;
            text += names[i].size() + 1;
        }
        *returned = static_cast<DWORD>(names.size());
        return TRUE;
    }
};
GrowingSpooler* g_spooler = nullptr;

BOOL WINAPI FakeEnumPrinters(DWORD flags, LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                             LPDWORD returned) {
    EXPECT_EQ(static_cast<DWORD>(PRINTER_ENUM_LOCAL), flags);
    EXPECT_EQ(2u, level);
    return g_spooler->Enumerate(buffer, size, needed, returned);
}

TEST_F(SearchPrinterSpooler, ListThatGrowsAfterTheSizeQueryIsReadWithTheNewSize) {
    GrowingSpooler one, two;
    two.names.push_back("Added 1");
    const DWORD size1 = one.Needed(), size2 = two.Needed();
    struct Case {
        int growths;
        const char* name;
        int found;
        std::vector<DWORD> offered;
    } cases[] = {
        {0, "Office Laser", 1, {0, size1}},
        // Grown before the first enumeration: the second one offers the size
        // that the first reported, and finds the new printer too.
        {1, "Office Laser", 1, {0, size1, size2}},
        {1, "added 1", 1, {0, size1, size2}},
        // Grown again before the second: two attempts, then not found.
        {2, "Office Laser", 0, {0, size1, size2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.growths) + " " + c.name);
        GrowingSpooler spooler;
        spooler.growths = c.growths;
        g_spooler = &spooler;
        EXPECT_EQ(c.found, SearchPrinterWith(c.name, FakeEnumPrinters));
        g_spooler = nullptr;
        EXPECT_EQ(c.offered, spooler.offered);
    }
}

} // namespace
