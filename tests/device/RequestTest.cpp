// The record's own bytes: data taken over from a received block without a
// copy, the port address cut and padded to the provider's size, and the
// provider's 8-byte channel entries widened to the module's 12 bytes.
#include "Request.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

kq::Buffer Block(const char* text) {
    kq::Buffer b;
    EXPECT_TRUE(b.Allocate(std::strlen(text)));
    std::memcpy(b.Data(), text, b.Size());
    return b;
}

TEST(Request, AdoptedDataStartsAtTheOffsetAndIsNotCopied) {
    CRequest r;
    kq::Buffer block = Block("headerPAYLOAD");
    const unsigned char* payload = block.Data() + 6;
    ASSERT_TRUE(r.AdoptData(std::move(block), 6));
    EXPECT_EQ(payload, r.Data());
    ASSERT_EQ(7, r.DataLength());
    EXPECT_EQ(0, std::memcmp(r.Data(), "PAYLOAD", 7));

    // Nothing past the offset: refused, and the data stays as it was.
    EXPECT_FALSE(r.AdoptData(Block("header"), 6));
    EXPECT_FALSE(r.AdoptData(kq::Buffer(), 0));
    EXPECT_EQ(payload, r.Data());
    EXPECT_EQ(7, r.DataLength());

    ASSERT_TRUE(r.SetData("ab", 2));
    EXPECT_EQ(2, r.DataLength());
    EXPECT_EQ(0, std::memcmp(r.Data(), "ab", 2));
    EXPECT_FALSE(r.SetData(nullptr, 2));
    EXPECT_FALSE(r.SetData("ab", 0));
}

TEST(Request, EmptyFieldsReadAsNull) {
    CRequest r;
    EXPECT_EQ(nullptr, r.PrinterName());
    EXPECT_EQ(nullptr, r.PAddress());
    EXPECT_EQ(0, r.PAddressSize());
    EXPECT_EQ(nullptr, r.Data());
    EXPECT_EQ(0, r.DataLength());
    EXPECT_EQ(nullptr, r.ChannelInfo());
    EXPECT_EQ(0, r.ChannelCount());
}

TEST(Request, AddressIsCutAndPaddedToItsSize) {
    CRequest r;
    ASSERT_TRUE(r.SetPAddress("LPT9:", 8));
    EXPECT_EQ(8, r.PAddressSize());
    EXPECT_STREQ("LPT9:", r.PAddress());
    EXPECT_EQ(0, std::memcmp(r.PAddress(), "LPT9:\0\0\0", 8));
    // Unterminated within its size: cut to size - 1 characters.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    ASSERT_TRUE(r.SetPAddress(unterminated, 4));
    EXPECT_STREQ("abc", r.PAddress());
    // The name may be replaced by a text that lives in it.
    ASSERT_TRUE(r.SetPrinterName("Printer One"));
    ASSERT_TRUE(r.SetPrinterName(r.PrinterName() + 8));
    EXPECT_STREQ("One", r.PrinterName());
}

TEST(Request, ProviderChannelsWidenToModuleEntries) {
    const ProviderChannel entries[2] = {{7, 0x0102, 0xFFFF}, {0x80000001u, 0, 3}};
    CRequest r;
    ASSERT_TRUE(r.SetChannelInfo(entries, 2));
    ASSERT_EQ(2, r.ChannelCount());
    EXPECT_EQ(2 * 12, r.ChannelInfoBytes());
    EXPECT_EQ(7u, r.ChannelInfo()[0].channel);
    EXPECT_EQ(0x0102u, r.ChannelInfo()[0].mode);
    EXPECT_EQ(0xFFFFu, r.ChannelInfo()[0].extra);
    EXPECT_EQ(0x80000001u, r.ChannelInfo()[1].channel);
    EXPECT_EQ(3u, r.ChannelInfo()[1].extra);
    EXPECT_FALSE(r.SetChannelInfo(entries, 0));
    EXPECT_FALSE(r.SetChannelInfo(nullptr, 1));
}

}  // namespace
