// Request data from modules is untrusted: every command's parser and the
// composite name reader are checked on the limits, with buffers of exactly
// the request's size so a read past the end is a read outside the data.
#include "RequestParse.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using kqdev::ParseResult;

namespace {

// Request data built piece by piece; text() appends with its terminator,
// raw() without.
struct Bytes {
    // Each call returns the same object, so a case can build its request in one expression; the b
    // at its end is copied into the case before the temporary is destroyed.
    std::vector<unsigned char> b;
    Bytes& u32(uint32_t v) {
        unsigned char w[4];
        ekq::PutU32(w, v);
        b.insert(b.end(), w, w + 4);
        return *this;
    }
    // The string's size decides, not a terminator, so zero bytes inside it are kept; the payload
    // of zeros in the Send test relies on this.
    Bytes& raw(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // An empty string still adds one byte, the terminator.
    Bytes& text(const std::string& s) {
        raw(s);
        b.push_back(0);
        return *this;
    }
};

// Three backslashes, eleven characters and one more backslash: 15 in all, which the length sums in
// the cases below count on.
const std::string kPrefix = "\\\\\\WITH_DODEVI\\";

std::string Chars(size_t n, char c = 'x') { return std::string(n, c); }

// The parsers get a heap block of exactly the data's size.
struct Exact {
    // Empty data still gets a block of one byte so that the parser receives a real pointer, while
    // n stays 0. The copy is skipped then because an empty vector's data() may be null.
    explicit Exact(const std::vector<unsigned char>& v) : p(new unsigned char[v.size() ? v.size() : 1]), n(v.size()) {
        if (n) std::memcpy(p.get(), v.data(), n);
    }
    std::unique_ptr<unsigned char[]> p;
    size_t n;
};

// Shared by the tests of the four request parsers. Cases that expect a failure leave the name
// empty, and it is not compared for them.
struct Case {
    const char* what;
    std::vector<unsigned char> data;
    ParseResult expected;
    std::string name;  // expected printer (or composite) name on success
};

}  // namespace

// A missing terminator counts as short data, because the request ended too early, while a name
// that is too long counts as a bad name.
TEST(RequestParse, ResultCodesSplitShortDataFromBadNames) {
    EXPECT_EQ(kqdev::ResultCode(ParseResult::Ok), 0u);
    for (ParseResult r : {ParseResult::TooShort, ParseResult::NameUnterminated, ParseResult::PayloadLength,
                          ParseResult::PayloadPastEnd})
        EXPECT_EQ(kqdev::ResultCode(r), 0xF0000002u) << kqdev::ResultText(r);
    for (ParseResult r : {ParseResult::NameTooLong, ParseResult::CompositeTooLong, ParseResult::NoPrefix,
                          ParseResult::CountNoColon, ParseResult::CountTooManyDigits, ParseResult::CountNotDecimal,
                          ParseResult::CountPastEnd})
        EXPECT_EQ(kqdev::ResultCode(r), 0xFF010002u) << kqdev::ResultText(r);
}

// The least size is 14: three words, one character and a terminator. Size is judged before the
// name, so 13 bytes ending in an unterminated "A" are TooShort and not NameUnterminated. The
// composite may have 511 characters, and bytes behind its first terminator are ignored.
TEST(RequestParse, Resolve) {
    const uint32_t C = ekq::CMD_RSLVNAME;
    std::vector<Case> cases = {
        {"13 bytes", Bytes().u32(C).u32(1).u32(0).raw("A").b, ParseResult::TooShort, ""},
        {"14 bytes", Bytes().u32(C).u32(1).u32(0).text("A").b, ParseResult::Ok, "A"},
        {"no terminator", Bytes().u32(C).u32(1).u32(0).raw(kPrefix + "0:\\P").b, ParseResult::NameUnterminated, ""},
        {"511 characters", Bytes().u32(C).u32(0).u32(0).text(Chars(511)).b, ParseResult::Ok, Chars(511)},
        {"512 characters", Bytes().u32(C).u32(0).u32(0).text(Chars(512)).b, ParseResult::CompositeTooLong, ""},
        {"stops at first terminator", Bytes().u32(C).u32(0).u32(0).text("AB").raw("junk").b, ParseResult::Ok, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.data);
        kqdev::ResolveArgs a;
        const ParseResult r = kqdev::ParseResolve(e.p.get(), e.n, &a);
        EXPECT_EQ(r, c.expected);
        // The fields are looked at only after a successful parse, since a failed one need not have
        // filled them; the mismatch itself has been reported by then.
        if (r == c.expected && c.expected == ParseResult::Ok) {
            EXPECT_EQ(std::string(a.composite, a.compositeLength), c.name);
            EXPECT_EQ(a.composite[a.compositeLength], '\0');
        }
    }
    // A mode of 7 comes through unchanged: the parser hands the value on and does not judge it.
    Exact e(Bytes().u32(C).u32(7).u32(0).text("A").b);
    kqdev::ResolveArgs a;
    ASSERT_EQ(kqdev::ParseResolve(e.p.get(), e.n, &a), ParseResult::Ok);
    EXPECT_EQ(a.resolveMode, 7u);
}

// One parser serves both commands. Unlike the other requests this one may carry an empty name, so
// 5 bytes, the command word and a terminator, are enough. The name's limit is 255 characters.
TEST(RequestParse, DeviceIdAndChannelInfo) {
    std::vector<Case> cases = {
        {"4 bytes", Bytes().u32(ekq::CMD_DEVICEID).b, ParseResult::TooShort, ""},
        {"empty name", Bytes().u32(ekq::CMD_DEVICEID).text("").b, ParseResult::Ok, ""},
        {"name", Bytes().u32(ekq::CMD_CHANNELINFO).text("LPT Printer A").b, ParseResult::Ok, "LPT Printer A"},
        {"no terminator", Bytes().u32(ekq::CMD_DEVICEID).raw("LPT Printer A").b, ParseResult::NameUnterminated, ""},
        {"255 characters", Bytes().u32(ekq::CMD_DEVICEID).text(Chars(255)).b, ParseResult::Ok, Chars(255)},
        {"256 characters", Bytes().u32(ekq::CMD_DEVICEID).text(Chars(256)).b, ParseResult::NameTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.data);
        kqdev::NameArgs a;
        const ParseResult r = kqdev::ParseNameRequest(e.p.get(), e.n, &a);
        EXPECT_EQ(r, c.expected);
        if (r == c.expected && c.expected == ParseResult::Ok) {
            EXPECT_EQ(std::string(a.printerName, a.nameLength), c.name);
        }
    }
}

// The least size of 10 includes one character of the name, so an empty name with its terminator, 9
// bytes, would be TooShort here.
TEST(RequestParse, Status) {
    const uint32_t C = ekq::CMD_STATUS;
    std::vector<Case> cases = {
        {"9 bytes", Bytes().u32(C).u32(5).raw("P").b, ParseResult::TooShort, ""},
        {"10 bytes", Bytes().u32(C).u32(5).text("P").b, ParseResult::Ok, "P"},
        {"no terminator", Bytes().u32(C).u32(5).raw("Printer").b, ParseResult::NameUnterminated, ""},
        {"256 characters", Bytes().u32(C).u32(5).text(Chars(256)).b, ParseResult::NameTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.data);
        kqdev::StatusArgs a;
        const ParseResult r = kqdev::ParseStatus(e.p.get(), e.n, &a);
        EXPECT_EQ(r, c.expected);
        if (r == c.expected && c.expected == ParseResult::Ok) {
            EXPECT_EQ(std::string(a.printerName, a.nameLength), c.name);
            EXPECT_EQ(a.argument, 5u);
        }
    }
}

// The payload length acts as a signed number: 0, 0xFFFFFFFF and 0x80000000 fail as lengths, while
// 0x7FFFFFFF, the largest positive one, fails as past the end. Adding the 16 header bytes to that
// would leave the signed 32-bit range, so a changed check must not overflow there. A payload may
// not use up the data either: with length 4, "abc" and the terminator are all taken and nothing is
// left for the name.
TEST(RequestParse, Send) {
    const uint32_t C = ekq::CMD_SEND;
    std::vector<Case> cases = {
        {"18 bytes", Bytes().u32(C).u32(9).u32(2).u32(1).raw("x").text("").b, ParseResult::TooShort, ""},
        {"19 bytes", Bytes().u32(C).u32(9).u32(2).u32(1).raw("x").text("P").b, ParseResult::Ok, "P"},
        {"length 0", Bytes().u32(C).u32(9).u32(2).u32(0).text("Printer").b, ParseResult::PayloadLength, ""},
        {"length -1", Bytes().u32(C).u32(9).u32(2).u32(0xFFFFFFFFu).text("Printer").b, ParseResult::PayloadLength,
         ""},
        {"length 0x80000000", Bytes().u32(C).u32(9).u32(2).u32(0x80000000u).text("Printer").b,
         ParseResult::PayloadLength, ""},
        {"payload fills the rest", Bytes().u32(C).u32(9).u32(2).u32(4).raw("abc").text("").b,
         ParseResult::PayloadPastEnd, ""},
        {"payload past the end", Bytes().u32(C).u32(9).u32(2).u32(100).text("Printer").b,
         ParseResult::PayloadPastEnd, ""},
        {"length 0x7FFFFFFF", Bytes().u32(C).u32(9).u32(2).u32(0x7FFFFFFFu).text("Printer").b,
         ParseResult::PayloadPastEnd, ""},
        {"name without terminator", Bytes().u32(C).u32(9).u32(2).u32(2).raw("ab").raw("Printer").b,
         ParseResult::NameUnterminated, ""},
        {"zero bytes in the payload", Bytes().u32(C).u32(9).u32(2).u32(3).raw(std::string("\0\0\0", 3)).text("P1").b,
         ParseResult::Ok, "P1"},
        {"256 characters", Bytes().u32(C).u32(9).u32(2).u32(1).raw("x").text(Chars(256)).b, ParseResult::NameTooLong,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.data);
        kqdev::SendArgs a;
        const ParseResult r = kqdev::ParseSend(e.p.get(), e.n, &a);
        EXPECT_EQ(r, c.expected);
        if (r == c.expected && c.expected == ParseResult::Ok) {
            EXPECT_EQ(std::string(a.printerName, a.nameLength), c.name);
            EXPECT_EQ(a.sendId, 9u);
            EXPECT_EQ(a.argument, 2u);
            // The payload is not copied: it points into the request, right behind the four words,
            // so the request must outlive the parsed arguments.
            EXPECT_EQ(a.payload, e.p.get() + 16);
        }
    }
}

// After the prefix come one to four decimal digits, a colon, that many characters, one separator
// of whatever kind, and the printer name. For "3:ABC\P1" the reader skips 3 + 1 characters behind
// the colon and is left with "P1".
TEST(RequestParse, ExtractPrinterName) {
    struct X {
        const char* what;
        std::string composite;
        ParseResult expected;
        std::string name;
    };
    // The first colon ends the count, so "3:A:C\P1" still gives "P1". "9:ABC\P1" has 6 characters
    // behind its colon and needs 10; "3:ABC" has 3 and needs 4 for the separator. Five digits fail
    // even though 00003 is only 3. In the last case the fixed part is 21 characters (15 + 6),
    // which leaves a printer name of 491; that is too long as well, so the result shows that the
    // composite's length is checked first.
    std::vector<X> cases = {
        {"example", kPrefix + "3:ABC\\P1", ParseResult::Ok, "P1"},
        {"lower-case prefix", "\\\\\\with_dodevi\\3:ABC\\P1", ParseResult::Ok, "P1"},
        {"count 0", kPrefix + "0:\\LPT Printer A", ParseResult::Ok, "LPT Printer A"},
        {"four digits", kPrefix + "0003:ABC\\P1", ParseResult::Ok, "P1"},
        {"any separator", kPrefix + "3:ABC/P1", ParseResult::Ok, "P1"},
        {"colon inside the embedded name", kPrefix + "3:A:C\\P1", ParseResult::Ok, "P1"},
        {"empty printer name", kPrefix + "3:ABC\\", ParseResult::Ok, ""},
        {"two backslashes", "\\\\WITH_DODEVI\\3:ABC\\P1", ParseResult::NoPrefix, ""},
        {"other word", "\\\\\\WITH_DODEVX\\3:ABC\\P1", ParseResult::NoPrefix, ""},
        {"shorter than the prefix", "\\\\\\WITH", ParseResult::NoPrefix, ""},
        {"plain name", "LPT Printer A", ParseResult::NoPrefix, ""},
        {"no colon", kPrefix + "3ABC\\P1", ParseResult::CountNoColon, ""},
        {"prefix only", kPrefix, ParseResult::CountNoColon, ""},
        {"five digits", kPrefix + "00003:ABC\\P1", ParseResult::CountTooManyDigits, ""},
        {"empty count", kPrefix + ":\\P1", ParseResult::CountNotDecimal, ""},
        {"letter in the count", kPrefix + "3a:ABC\\P1", ParseResult::CountNotDecimal, ""},
        {"sign in the count", kPrefix + "-1:ABC\\P1", ParseResult::CountNotDecimal, ""},
        {"count past the end", kPrefix + "9:ABC\\P1", ParseResult::CountPastEnd, ""},
        {"no separator", kPrefix + "3:ABC", ParseResult::CountPastEnd, ""},
        {"largest count", kPrefix + "9999:ABC\\P1", ParseResult::CountPastEnd, ""},
        {"255-character name", kPrefix + "0:\\" + Chars(255), ParseResult::Ok, Chars(255)},
        {"256-character name", kPrefix + "0:\\" + Chars(256), ParseResult::NameTooLong, ""},
        {"512-character composite", kPrefix + "3:ABC\\" + Chars(512 - 21), ParseResult::CompositeTooLong, ""},
    };
    for (const X& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<char[]> exact(new char[c.composite.size() + 1]);
        std::memcpy(exact.get(), c.composite.data(), c.composite.size());
        exact[c.composite.size()] = '\x7f';  // not a terminator: only the given length counts
        char result[256];
        // The fill makes bytes that the reader did not write visible in the checks below.
        std::memset(result, 'z', sizeof result);
        const ParseResult r = kqdev::ExtractPrinterName(exact.get(), c.composite.size(), result, sizeof result);
        EXPECT_EQ(r, c.expected);
        if (r == c.expected && c.expected == ParseResult::Ok) {
            EXPECT_EQ(std::string(result), c.name);
            // Zeros from the name's end to the buffer's.
            const size_t rest = c.name.size() < sizeof result ? sizeof result - c.name.size() : 0;
            // For "P1" the last 254 of the 256 bytes must be zero, so no old content stays behind
            // the name.
            EXPECT_EQ(std::string(result + sizeof result - rest, rest), std::string(rest, '\0'));
        } else {
            // On failure the caller still gets an empty string and not a part of a name.
            EXPECT_EQ(result[0], '\0');
        }
    }
}
