// Printer search against Wine's spooler list, filled through its registry.
#include "ProviderSetup.h"
#include "TraceFile.h"
#include "searchPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs SearchPrinter against printer lists set up for each test and checks its 0 or 1 and the
// trace lines it writes. The trace path is made once, while globals are initialised, and put into
// the environment before the first test; the fixture reads the same file.
const std::string g_tracePath = [] {
    std::string path = kqtest::TraceFile::NewPath("search");
    SetEnvironmentVariableA("EKQ_TRACE_FILE", path.c_str());
    SetEnvironmentVariableA("EKQ_TRACE_MASK", "ffffffff");
    return path;
}();

class Search : public ::testing::Test {
protected:
    kqtest::TraceFile trace{g_tracePath};
    size_t Count(const std::string& text) const { return trace.Count(text); }
};

TEST_F(Search, SpoolerListsPrintersWrittenToItsRegistry) {
    kqtest::ScopedPrinters printers({"Office Laser", "Label Writer"});
    std::vector<std::string> listed = kqtest::LocalPrinters();
    ASSERT_EQ(2u, listed.size());
    // Looked up by name, since the order of the list is not part of what is tested.
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), "Office Laser"));
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), "Label Writer"));
}

TEST_F(Search, NamesMatchWholeWithoutCase) {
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
        // Counted anew before each call because lines add up over the loop; the three printers
        // must add exactly three.
        size_t before = Count("[eKQAPI:eKQLPDEV] Registered Printer ");
        EXPECT_EQ(c.found, SearchPrinter(c.name)) << "'" << c.name << "'";
        // Every registered printer is traced on every call, found or not.
        EXPECT_EQ(before + 3, Count("[eKQAPI:eKQLPDEV] Registered Printer ")) << c.name;
    }
}

TEST_F(Search, NoPrintersGivesZero) {
    kqtest::ScopedPrinters none;
    // Makes sure that the 0 below comes from an empty list and not from a name that fails to
    // match.
    ASSERT_TRUE(kqtest::LocalPrinters().empty());
    EXPECT_EQ(0, SearchPrinter("Office Laser"));
    EXPECT_EQ(0u, Count("Registered Printer"));
}

TEST_F(Search, NewPrinterIsFoundByTheNextCall) {
    kqtest::ScopedPrinters printers({"First"});
    EXPECT_EQ(0, SearchPrinter("Second"));
    // Installed after a first search, so a list kept from that call would miss it.
    ASSERT_TRUE(kqtest::InstallPrinter("Second", "LPT2:"));
    EXPECT_EQ(1, SearchPrinter("second"));
    ASSERT_TRUE(kqtest::RemovePrinter("First"));
    EXPECT_EQ(0, SearchPrinter("First"));
}

} // namespace
