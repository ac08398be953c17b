// The TLS side's pure parts: record framing as it is checked before SChannel
// sees the bytes, certificate pins and the trust decision, the mapping file's
// pins, and which hosts go without a server name.
#include "IppConfig.h"
#include "PrinterUri.h"
#include "TlsRecords.h"
#include "TlsTrust.h"

#include <gtest/gtest.h>

#include <string>

using namespace kqipp;

namespace {

// Builds TLS bytes, pins and mapping file texts in memory and compares what the pure functions
// return with tables of expected values, so no connection is opened. Record makes a five-byte
// header with a filler body, Scan hands such bytes to ScanRecords, and the framing tests read the
// counts in the result. The pin tests follow a fingerprint from text to bytes, through the trust
// verdict, to the configuration that supplies pins for a printer. The tests share no state and can
// run in any order.
std::string Record(uint8_t type, size_t body, uint8_t major = 3, uint8_t minor = 3) {
    // The length is big-endian, high byte first: a body of 60 gives 00 3C, and the whole record is
    // then 65 bytes.
    std::string r = {static_cast<char>(type), static_cast<char>(major), static_cast<char>(minor),
                     static_cast<char>(body >> 8), static_cast<char>(body & 0xFF)};
    return r + std::string(body, 'x');
}

// The size is passed along with the pointer, so zero bytes inside a record count as data and do
// not end it.
RecordScan Scan(const std::string& bytes) {
    return ScanRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(TlsCodecFraming, WholeAndPartialRecordsAndWhatIsNotTls) {
    const std::string hello = Record(kRecordHandshake, 60);
    const std::string longest = Record(kRecordApplicationData, kMaxRecordBody);
    // complete is the number of bytes in whole records and records is how many there are. wanted
    // is counted from the start of the unfinished record: 5 until its header is there, then header
    // plus body. So 30 bytes of a 65-byte record want 65, and two bytes after a whole record want
    // 5. It is 0 when nothing is pending or the bytes are refused.
    const struct {
        const char* what;
        std::string bytes;
        Framing result;
        size_t complete;
        size_t records;
        size_t wanted;
    } cases[] = {
        {"nothing yet", "", Framing::Ok, 0, 0, 0},
        {"one record", hello, Framing::Ok, 65, 1, 0},
        {"a record and a header's start", hello + std::string("\x17\x03", 2), Framing::Ok, 65, 1, 5},
        {"a header, body still coming", hello.substr(0, 30), Framing::Ok, 0, 0, 65},
        {"the longest record", longest, Framing::Ok, kMaxRecord, 1, 0},
        {"empty application data is allowed", Record(kRecordApplicationData, 0), Framing::Ok, 5, 1, 0},
        {"the start of an HTTP answer is waited for", "HTT", Framing::Ok, 0, 0, 5},
        {"plain HTTP answer", "HTTP/1.1 400 Bad Request\r\n\r\n", Framing::PlainHttp, 0, 0, 0},
        {"plain HTTP after a record", hello + "HTTP/1.0 200 OK\r\n", Framing::PlainHttp, 65, 1, 0},
        {"another protocol", "SSH-2.0-x\r\n", Framing::NotTls, 0, 0, 0},
        {"a zero byte", std::string(1, '\0'), Framing::NotTls, 0, 0, 0},
        {"SSL 2 style version", Record(kRecordHandshake, 4, 2, 0), Framing::BadVersion, 0, 0, 0},
        {"version past TLS 1.3", Record(kRecordHandshake, 4, 3, 5), Framing::BadVersion, 0, 0, 0},
        {"bad version seen before the length", std::string("\x16\x04", 2), Framing::BadVersion, 0, 0, 0},
        {"one byte over the longest", Record(kRecordApplicationData, kMaxRecordBody + 1).substr(0, 5),
         Framing::TooLong, 0, 0, 0},
        {"announced 64 KiB", std::string("\x16\x03\x03\xFF\xFF", 5), Framing::TooLong, 0, 0, 0},
        {"empty handshake record", Record(kRecordHandshake, 0), Framing::Empty, 0, 0, 0},
        {"empty alert", Record(kRecordAlert, 0), Framing::Empty, 0, 0, 0},
    };
    for (const auto& c : cases) {
        RecordScan s = Scan(c.bytes);
        EXPECT_EQ(c.result, s.result) << c.what;
        EXPECT_EQ(c.complete, s.complete) << c.what;
        EXPECT_EQ(c.records, s.records) << c.what;
        EXPECT_EQ(c.wanted, s.wanted) << c.what;
    }
}

TEST(TlsCodecFraming, PlainAlertsAreFoundForTheTrace) {
    // The length 7 is given because the text holds a zero byte, at which a plain conversion would
    // stop. After the header, whose length field is 2, come level 2 and description 0x28, which is
    // 40.
    const std::string alert("\x15\x03\x03\x00\x02\x02\x28", 7);
    // The alert comes second on purpose: firstType must still report the handshake record while
    // the alert behind it is found.
    RecordScan s = Scan(Record(kRecordHandshake, 10) + alert);
    EXPECT_EQ(Framing::Ok, s.result);
    EXPECT_EQ(kRecordHandshake, s.firstType);
    ASSERT_TRUE(s.alert);
    EXPECT_EQ(2, s.alertLevel);
    EXPECT_EQ("handshake_failure (40)", AlertText(s.alertDescription));
    EXPECT_EQ("alert 200", AlertText(200));
    // An encrypted alert is longer than two bytes and says nothing.
    EXPECT_FALSE(Scan(Record(kRecordAlert, 26)).alert);
}

TEST(TlsCodecPins, FingerprintFormsParseAndPrint) {
    Fingerprint f;
    // A different value for each of the first bytes makes swapped or shifted pairs visible: 1, 10,
    // 19, 28 print as 01:0A:13:1C. Later values wrap at 256, so the last one, 280, becomes 24.
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 9 + 1);
    const std::string colons = FingerprintText(f);
    EXPECT_EQ("01:0A:13:1C", colons.substr(0, 11));
    std::string bare, blanks, lower;
    for (char c : colons) {
        if (c != ':') bare += c;
        blanks += c == ':' ? ' ' : c;
        lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    for (const std::string& text : {colons, bare, blanks, lower}) {
        Fingerprint parsed{};
        EXPECT_TRUE(ParseFingerprint(text, &parsed)) << text;
        EXPECT_EQ(f, parsed) << text;
    }
    // Index 5 is the second colon, so one blank now stands among colons. A text must keep to one
    // kind of separator.
    std::string mixed = colons;
    mixed[5] = ' ';
    // Index 7 is the low digit of the fourth pair.
    std::string badDigit = bare;
    badDigit[7] = 'g';
    std::string dashes = colons;
    for (char& c : dashes)
        if (c == ':') c = '-';
    // The last four have a wrong length or ending: 62 digits, 66 digits, a separator with no pair
    // after it, and 40 digits.
    for (const std::string& text : {mixed, badDigit, dashes, bare.substr(2), bare + "00", colons + ":", std::string(40, 'A')}) {
        // Starting from f and not from zeros lets the check below see a refusal that cleared or
        // altered the output.
        Fingerprint parsed = f;
        EXPECT_FALSE(ParseFingerprint(text, &parsed)) << text;
        EXPECT_EQ(f, parsed) << "changed by a refused text: " << text;
    }
}

TEST(TlsCodecPins, ChainOrPinTrustsAndRefusalsSayWhy) {
    // The two fingerprints differ in their first and last bytes, so a comparison has to reach the
    // whole array.
    Fingerprint cert{}, other{};
    cert[0] = 0xAB;
    other[31] = 0x01;

    TrustVerdict v = DecideTrust("", cert, {});
    EXPECT_EQ(Trust::Chain, v.trust);
    // The matching pin is second in the list, so looking at the first pin alone would refuse. The
    // chain's problem stays in the verdict's text although the pin overrides it.
    v = DecideTrust("no chain to a trusted root", cert, {other, cert});
    EXPECT_EQ(Trust::Pinned, v.trust);
    EXPECT_NE(std::string::npos, v.why.find("no chain to a trusted root")) << v.why;

    // Without pins the refusal gives both the chain's problem and the certificate's fingerprint,
    // in the form that ParseFingerprint accepts.
    v = DecideTrust("the host name is not in the certificate", cert, {});
    EXPECT_EQ(Trust::Refused, v.trust);
    EXPECT_NE(std::string::npos, v.why.find("the host name is not in the certificate")) << v.why;
    EXPECT_NE(std::string::npos, v.why.find(FingerprintText(cert) + " is not pinned")) << v.why;
    v = DecideTrust("no chain to a trusted root", cert, {other});
    EXPECT_EQ(Trust::Refused, v.trust);
    EXPECT_NE(std::string::npos, v.why.find("matches none of this printer's pins")) << v.why;
}

TEST(TlsCodecPins, MappingFilePinsPerPrinter) {
    const std::string a(64, 'a');
    std::string b = "BB";
    // One pair and 31 more make 32 bytes, here in the form with colons; the other pin is written
    // without separators.
    for (int i = 0; i < 31; ++i) b += ":0F";
    Settings s;
    std::string error;
    // A repeated key adds a pin and does not replace the one before. The second is spelled in
    // another case with blanks around the equals sign, which must make no difference.
    ASSERT_TRUE(ParseConfig("[Secure]\nuri=ipps://localhost/ipp/print\ncertsha256=" + a + "\nCertSha256 = " + b +
                                "\n[Plain]\nuri=ipp://localhost/ipp/print\n",
                            &s, &error))
        << error;
    ASSERT_EQ(2u, s.Find("Secure")->pins.size());
    EXPECT_EQ(0xAA, s.Find("Secure")->pins[0][31]);
    EXPECT_EQ(0xBB, s.Find("Secure")->pins[1][0]);
    EXPECT_EQ(0x0F, s.Find("Secure")->pins[1][31]);
    EXPECT_TRUE(s.Find("Plain")->pins.empty());

    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"[A]\ncertsha256=" + a.substr(1) + "\n",
         "line 2: certsha256 must be 64 hex digits, the pairs separated by ':', by blanks or not at all"},
        {"[A]\ncertsha256=\n",
         "line 2: certsha256 must be 64 hex digits, the pairs separated by ':', by blanks or not at all"},
        {"[A]\ncertsha256=" + a + "\ncertsha256=" + a + "\ncertsha256=" + a + "\ncertsha256=" + a +
             "\ncertsha256=" + a + "\n",
         "line 6: too many certsha256 pins"},
        {"certsha256=" + a + "\n", "line 1: unknown setting certsha256"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseConfig(c.text, &s, &error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
    }
}

TEST(TlsCodecPins, AddressesGoWithoutAServerName) {
    // The TLS server name extension carries DNS names, not address literals. Four numeric parts or
    // a bracketed IPv6 address count as an address; three or five parts, 1234 as a part, or a
    // letter in the last part make it a name.
    const struct {
        const char* url;
        bool address;
    } cases[] = {
        {"ipps://127.0.0.1:8631/ipp/print", true}, {"ipps://[::1]/", true},
        {"ipps://10.1.2.3/", true},                {"ipps://localhost/", false},
        {"ipps://printer.local/", false},          {"ipps://1.2.3/", false},
        {"ipps://1.2.3.4.5/", false},              {"ipps://1234.1.1.1/", false},
        {"ipps://1.2.3.4a/", false},               {"ipps://office-2/", false},
    };
    for (const auto& c : cases) {
        PrinterUri u;
        ASSERT_EQ(UriResult::Ok, ParsePrinterUri(c.url, &u)) << c.url;
        EXPECT_EQ(c.address, u.HostIsAddress()) << c.url;
    }
}

}  // namespace
