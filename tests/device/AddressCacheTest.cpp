// Printer name to port address cache.
#include "pAddressOfPrinterName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string LookupText(CpAddressOfPrinterName& cache, const char* name, size_t size = 256) {
    std::string buffer(size, '#');
    if (!cache.Lookup(name, &buffer[0], size)) return "<none>";
    return buffer.c_str();
}

TEST(AddressCache, EmptyCacheLeavesTheBufferAlone) {
    CpAddressOfPrinterName cache;
    char buffer[8] = "keep";
    EXPECT_EQ(0, cache.Lookup("Any", buffer, sizeof buffer));
    EXPECT_STREQ("keep", buffer);
}

TEST(AddressCache, NamesMatchWithoutCaseAndReplaceInPlace) {
    CpAddressOfPrinterName cache;
    // Store takes the address first and the printer name, which is the key, second.
    EXPECT_EQ(1, cache.Store("LPT1", "OFFICE PRINTER"));
    EXPECT_EQ(1, cache.Store("LPT2", "Label Printer"));
    // Differs from the first name only in case, so LPT3 replaces LPT1 and the count stays at 2.
    EXPECT_EQ(1, cache.Store("LPT3", "office printer"));
    EXPECT_EQ(2u, cache.Count());
    EXPECT_EQ("LPT3", LookupText(cache, "Office Printer"));
    EXPECT_EQ("LPT2", LookupText(cache, "LABEL printer"));
    // Only A-Z fold; prefixes and other names do not match.
    EXPECT_EQ("<none>", LookupText(cache, "Office"));
    EXPECT_EQ("<none>", LookupText(cache, "Office Printer "));
}

TEST(AddressCache, TextLimits) {
    CpAddressOfPrinterName cache;
    const std::string name254(254, 'n'), address254(254, 'a');
    EXPECT_EQ(1, cache.Store(address254.c_str(), name254.c_str()));
    // The upper-case name must match over its full 254 characters, and the 256-byte buffer holds
    // the longest address with its terminator.
    EXPECT_EQ(address254, LookupText(cache, std::string(254, 'N').c_str()));
    // One more character would not fit its 255-byte field: refused, nothing stored.
    const std::string name255(255, 'm'), address255(255, 'b');
    EXPECT_EQ(0, cache.Store("LPT1", name255.c_str()));
    EXPECT_EQ(0, cache.Store(address255.c_str(), "Short"));
    // This name is already stored, so a refused replacement must also leave its old address in
    // place, which the later lookup confirms.
    EXPECT_EQ(0, cache.Store(address255.c_str(), name254.c_str()));
    EXPECT_EQ(1u, cache.Count());
    EXPECT_EQ(address254, LookupText(cache, name254.c_str()));
    EXPECT_EQ("<none>", LookupText(cache, name255.c_str()));
    EXPECT_EQ(0, cache.Store(nullptr, "Short"));
    EXPECT_EQ(0, cache.Store("LPT1", nullptr));
}

TEST(AddressCache, AddressLongerThanTheCallersBufferIsNotCut) {
    CpAddressOfPrinterName cache;
    ASSERT_EQ(1, cache.Store("USB001", "P"));
    // Exactly enough for the six characters of "USB001" and the terminator.
    char buffer[7];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(1, cache.Lookup("p", buffer, 7));
    EXPECT_STREQ("USB001", buffer);
    std::memset(buffer, '#', sizeof buffer);
    // With 6 bytes the terminator has no room, so the lookup reports 0 as if nothing were found,
    // and the buffer keeps its fill.
    EXPECT_EQ(0, cache.Lookup("p", buffer, 6));
    EXPECT_EQ('#', buffer[0]);
    EXPECT_EQ('#', buffer[6]);
}

} // namespace
