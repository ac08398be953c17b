// Provider results to module result codes, the whole table.
#include "CallKQPLPT.h"
#include "ReturnCode.h"

#include <gtest/gtest.h>

#include <climits>

using kqdev::ConvertProviderResult;

TEST(ReturnCode, WholeTable) {
    // Results from 0 up pass through unchanged, while negative ones map to codes. The last three
    // rows, -16, -1000 and INT32_MIN, all give 0xF0010001, as some smaller failures such as -4 do.
    const struct {
        int32_t provider;
        uint32_t code;
    } table[] = {
        {INT32_MAX, INT32_MAX}, {5, 5},         {1, 1},           {0, 0},           {-1, 0xFF010002u},
        {-2, 0xFF020001u},      {-3, 0xFF010003u}, {-4, 0xF0010001u}, {-5, 0xF0010001u}, {-6, 0xF0010004u},
        {-7, 0xF0010001u},      {-8, 0xF0010002u}, {-9, 0xFF030001u}, {-10, 0xFF030002u}, {-11, 0xF0010001u},
        {-12, 0xFF030002u},     {-13, 0xFF030001u}, {-14, 0xFF010002u}, {-15, 0xFF030001u}, {-16, 0xF0010001u},
        {-1000, 0xF0010001u},   {INT32_MIN, 0xF0010001u},
    };
    for (const auto& row : table) {
        // Compared unsigned, since a code such as 0xFF010002 has its top bit set. The member
        // function below must agree on each row.
        EXPECT_EQ(row.code, static_cast<uint32_t>(ConvertProviderResult(row.provider))) << row.provider;
        EXPECT_EQ(row.code, static_cast<uint32_t>(CCallKQPLPT::ConvertReturnCode(row.provider))) << row.provider;
    }
}
