// The provider's pure parts: the IPP parser and writer, the HTTP reader, URLs,
// the mapping file, the reply encodings and the result of an exchange.
#include "HttpReader.h"
#include "IppBytes.h"
#include "IppConfig.h"
#include "IppReplies.h"
#include "IppWire.h"
#include "JobFollow.h"
#include "KQPIPP.h"
#include "PrinterUri.h"
#include "Requester.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kqipp;
using kqtest::IppBytes;

namespace {

ParseResult Parse(const std::string& bytes, Response* r) {
    return ParseResponse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r);
}

std::string PrinterResponse() {
    return IppBytes(0, 7)
        .Group(kGroupOperation)
        .Attr(kTagCharset, "attributes-charset", "utf-8")
        .Attr(kTagLanguage, "attributes-natural-language", "en")
        .Group(kGroupPrinter)
        .Int(kTagEnum, "printer-state", 4)
        .Attr(kTagKeyword, "printer-state-reasons", "media-jam-error")
        .Value(kTagKeyword, "toner-low-report")
        .Attr(kTagTextWithLanguage, "printer-state-message", std::string("\0\2en\0\5Jam!!", 11))
        .Attr(kTagBegCollection, "media-col-default", "")
        .Value(kTagMemberName, "media-size")
        .Value(kTagBegCollection, "")
        .Value(kTagMemberName, "x-dimension")
        .IntValue(kTagInteger, 21000)
        .Value(kTagEndCollection, "")
        .Value(kTagEndCollection, "")
        .Attr(kTagText, "printer-device-id", "MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;")
        .End() +
           "document bytes that follow are not attributes";
}

TEST(IppCodecParse, ReadsGroupsValuesAndCollections) {
    Response r;
    ASSERT_EQ(ParseResult::Ok, Parse(PrinterResponse(), &r));
    EXPECT_EQ(1, r.versionMajor);
    EXPECT_EQ(7u, r.requestId);
    EXPECT_EQ(0u, r.status);
    ASSERT_EQ(7u, r.attributes.size());
    int32_t state = 0;
    ASSERT_TRUE(r.Find("printer-state", kGroupPrinter));
    EXPECT_FALSE(r.Find("printer-state", kGroupJob));
    EXPECT_TRUE(IntegerOf(r.Find("printer-state")->values[0], &state));
    EXPECT_EQ(4, state);
    EXPECT_EQ(2u, r.Find("printer-state-reasons")->values.size());
    std::string text;
    EXPECT_TRUE(TextOf(r.Find("printer-state-message")->values[0], &text));
    EXPECT_EQ("Jam!!", text);
    // The collection's members stay with it; the next attribute is its own.
    EXPECT_EQ(7u, r.Find("media-col-default")->values.size());
    EXPECT_TRUE(TextOf(r.Find("printer-device-id")->values[0], &text));
    EXPECT_EQ("MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;", text);
}

TEST(IppCodecParse, NoProperPrefixOfAResponseIsAccepted) {
    const std::string full = PrinterResponse();
    const size_t end = full.find("document bytes");
    for (size_t n = 0; n < end; ++n) {
        Response r;
        EXPECT_NE(ParseResult::Ok, Parse(full.substr(0, n), &r)) << "prefix of " << n << " bytes";
    }
}

TEST(IppCodecParse, MalformedResponsesAreNamed) {
    const std::string head = IppBytes(0, 1).Group(kGroupPrinter).SoFar();
    std::string deep = head + IppBytes(0, 0).Attr(kTagBegCollection, "c", "").SoFar().substr(8);
    for (int i = 0; i < 16; ++i) deep += IppBytes(0, 0).Value(kTagBegCollection, "").SoFar().substr(8);
    std::string many = head;
    for (size_t i = 0; i <= kMaxAttributes; ++i) many += IppBytes(0, 0).Attr(kTagInteger, "a", "1234").SoFar().substr(8);
    many += '\x03';

    const struct {
        const char* what;
        std::string bytes;
        ParseResult expected;
    } cases[] = {
        {"empty", "", ParseResult::Truncated},
        {"short header", std::string("\1\1\0\0\0\0\0", 7), ParseResult::Truncated},
        {"version 3", IppBytes(0, 1, 3, 0).End(), ParseResult::BadVersion},
        {"no end tag", head, ParseResult::Truncated},
        {"name length past the end", head + std::string("\x21\x00\x40" "abc", 6), ParseResult::Truncated},
        {"value length past the end", head + std::string("\x21\x00\x01" "a\x00\x04" "12", 8), ParseResult::Truncated},
        {"value length over 32767", head + std::string("\x21\x00\x01" "a\x80\x00", 6), ParseResult::BadLength},
        {"name length 65535", head + std::string("\x21\xff\xff", 3), ParseResult::BadLength},
        {"value before any group", IppBytes(0, 1).Attr(kTagInteger, "a", "1234").End(), ParseResult::BadTag},
        {"additional value first in a group", IppBytes(0, 1).Group(kGroupPrinter).Value(kTagInteger, "1234").End(),
         ParseResult::BadTag},
        {"reserved delimiter 0", head + std::string("\0\3", 2), ParseResult::BadTag},
        {"end of collection without begin", IppBytes(0, 1).Group(4).Attr(kTagEndCollection, "c", "").End(),
         ParseResult::BadCollection},
        {"end tag inside a collection", IppBytes(0, 1).Group(4).Attr(kTagBegCollection, "c", "").End(),
         ParseResult::BadCollection},
        {"group inside a collection",
         IppBytes(0, 1).Group(4).Attr(kTagBegCollection, "c", "").Group(4).Value(kTagEndCollection, "").End(),
         ParseResult::BadCollection},
        {"named attribute inside a collection",
         IppBytes(0, 1).Group(4).Attr(kTagBegCollection, "c", "").Attr(kTagInteger, "x", "1234").End(),
         ParseResult::BadCollection},
        {"collections 17 deep", deep, ParseResult::BadCollection},
        {"more attributes than the limit", many, ParseResult::TooMany},
    };
    for (const auto& c : cases) {
        Response r;
        EXPECT_EQ(c.expected, Parse(c.bytes, &r)) << c.what;
    }
}

TEST(IppCodecParse, TypedReadersCheckTagAndLength) {
    int32_t i = 0;
    bool b = false;
    std::string t;
    EXPECT_FALSE(IntegerOf(Value{kTagInteger, "123"}, &i));
    EXPECT_FALSE(IntegerOf(Value{kTagKeyword, "1234"}, &i));
    EXPECT_TRUE(IntegerOf(Value{kTagEnum, std::string("\xff\xff\xff\xfe", 4)}, &i));
    EXPECT_EQ(-2, i);
    EXPECT_FALSE(BooleanOf(Value{kTagBoolean, ""}, &b));
    EXPECT_TRUE(BooleanOf(Value{kTagBoolean, "\x01"}, &b));
    EXPECT_TRUE(b);
    // Language and text lengths must account for the whole value.
    EXPECT_FALSE(TextOf(Value{kTagTextWithLanguage, std::string("\0\x09en", 4)}, &t));
    EXPECT_FALSE(TextOf(Value{kTagTextWithLanguage, std::string("\0\2en\0\x09" "ab", 8)}, &t));
    EXPECT_FALSE(TextOf(Value{kTagInteger, "1234"}, &t));
}

TEST(IppCodecWrite, RequestsParseBackWithTheirAttributes) {
    Requester who;
    who.user = "Ada Lovelace";
    who.language = "de-at";
    std::vector<uint8_t> bytes = StatusRequest("ipp://localhost:8631/ipp/print", 42, who);
    Response r;
    ASSERT_EQ(ParseResult::Ok, ParseResponse(bytes.data(), bytes.size(), &r));
    EXPECT_EQ(kOpGetPrinterAttributes, r.status);  // the operation sits where an answer has its status
    EXPECT_EQ(42u, r.requestId);
    ASSERT_GE(r.attributes.size(), 5u);
    EXPECT_EQ("attributes-charset", r.attributes[0].name);
    EXPECT_EQ("attributes-natural-language", r.attributes[1].name);
    EXPECT_EQ("de-at", r.attributes[1].values[0].bytes);
    EXPECT_EQ("ipp://localhost:8631/ipp/print", r.Find("printer-uri")->values[0].bytes);
    EXPECT_EQ("Ada Lovelace", r.Find("requesting-user-name")->values[0].bytes);
    const Attribute* wanted = r.Find("requested-attributes");
    ASSERT_TRUE(wanted);
    EXPECT_EQ("printer-state", wanted->values[0].bytes);
    EXPECT_EQ(21u, wanted->values.size());
    EXPECT_EQ(21u, AttributeFilter::OfRequest(bytes).names.size());

    bytes = PrintJobRequest("ipp://localhost:8631/ipp/print", 43, who, "text/plain", "job");
    ASSERT_EQ(ParseResult::Ok, ParseResponse(bytes.data(), bytes.size(), &r));
    EXPECT_EQ(kOpPrintJob, r.status);
    EXPECT_EQ("text/plain", r.Find("document-format")->values[0].bytes);
    EXPECT_EQ("Ada Lovelace", r.Find("requesting-user-name")->values[0].bytes);
    EXPECT_EQ("de-at", r.Find("attributes-natural-language")->values[0].bytes);
    EXPECT_TRUE(AttributeFilter::OfRequest(bytes).names.empty());  // no requested-attributes: all is kept

    // Asking for a set of attributes keeps everything too.
    RequestWriter all(kOpGetPrinterAttributes, 44, "en");
    all.Add(kTagKeyword, "requested-attributes", "printer-state");
    all.AddValue(kTagKeyword, "printer-description");
    EXPECT_TRUE(AttributeFilter::OfRequest(all.Finish()).names.empty());

    RequestWriter w(kOpPrintJob, 1, "en");
    EXPECT_FALSE(w.Add(kTagText, "job-name", std::string(kMaxWireLength + 1, 'x')));
    EXPECT_FALSE(w.Add(kTagText, "", "x"));
}

TEST(IppCodecWrite, RequesterNameAndLanguageAreSanitized) {
    const struct {
        std::string account;
        std::string name;
    } names[] = {
        {"Ada", "Ada"},
        {"  J\xc3\xb6rg M\xc3\xbcller ", "J\xc3\xb6rg M\xc3\xbcller"},
        {"evil\r\nname\x7f", "evilname"},
        {"c1\xc2\x85" "control", "c1control"},
        {"bad\xff\xc3" "utf8", "badutf8"},
        {"", "anonymous"},
        {"\x01\x02 ", "anonymous"},
        {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},  // cut at a character
    };
    for (const auto& c : names) EXPECT_EQ(c.name, RequestingUserName(c.account)) << c.account;
    EXPECT_EQ(kMaxUserName, RequestingUserName(std::string(300, 'b')).size());

    const struct {
        const char* locale;
        const char* tag;
    } languages[] = {
        {"en-US", "en-us"}, {"de-DE_phoneb", "de-de"}, {"zh-Hans-CN", "zh-hans-cn"}, {"sr-Latn-RS", "sr-latn-rs"},
        {"fil-PH", "fil-ph"}, {"", "en"},           {"x", "en"},                   {"12-US", "en"},
        {"en US", "en"},      {"en--us", "en"},     {"en-verylongsubtag", "en"},   {"en-", "en"},
    };
    for (const auto& c : languages) EXPECT_EQ(c.tag, NaturalLanguage(c.locale)) << c.locale;
}

// ---------------------------------------------------------------- faithful status

// The filter of the status request: what the provider keeps of an answer.
const AttributeFilter& StatusFilter() {
    static const AttributeFilter filter = AttributeFilter::OfRequest(StatusRequest("ipp://h/", 1, Requester()));
    return filter;
}

ParseResult ParseAsked(const std::string& bytes, Response* r) {
    return ParseResponse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r, &StatusFilter());
}

TEST(IppCodecParse, UnrequestedAttributesAreSkippedOutsideTheLimits) {
    // A printer that ignores requested-attributes and sends everything it
    // has: hundreds of attributes, more values than the limit.
    IppBytes flood(0, 1);
    flood.Group(kGroupOperation).Attr(kTagCharset, "attributes-charset", "utf-8").Group(kGroupPrinter);
    flood.Int(kTagEnum, "printer-state", 4);
    for (int i = 0; i < 300; ++i) {
        flood.Attr(kTagKeyword, "x-vendor-" + std::to_string(i), "v");
        for (int k = 0; k < 60; ++k) flood.Value(kTagKeyword, "v" + std::to_string(k));
    }
    flood.Attr(kTagBegCollection, "media-col-database", "")
        .Value(kTagMemberName, "media-size")
        .Value(kTagBegCollection, "")
        .Value(kTagEndCollection, "")
        .Value(kTagEndCollection, "");
    flood.Attr(kTagKeyword, "printer-state-reasons", "toner-low-report");
    flood.Attr(kTagText, "printer-make-and-model", "Vellumoro Ember 3");
    const std::string bytes = flood.End();

    Response all, asked;
    EXPECT_EQ(ParseResult::TooMany, Parse(bytes, &all));
    ASSERT_EQ(ParseResult::Ok, ParseAsked(bytes, &asked));
    EXPECT_EQ(4u, asked.attributes.size());  // charset, state, reasons, model
    EXPECT_EQ(1u, asked.Find("printer-state")->values.size());  // no skipped value joins it
    EXPECT_EQ("state=processing;reasons=toner-low-report;severity=report;model=Vellumoro Ember 3;",
              StatusText(asked));

    // The limits still bound what is kept, and skipped attributes are read
    // for their form all the same.
    IppBytes asking(0, 1);
    asking.Group(kGroupPrinter).Attr(kTagKeyword, "printer-state-reasons", "r");
    for (size_t i = 0; i < kMaxValues; ++i) asking.Value(kTagKeyword, "r");
    EXPECT_EQ(ParseResult::TooMany, ParseAsked(asking.End(), &asked));
    EXPECT_EQ(ParseResult::BadCollection,
              ParseAsked(IppBytes(0, 1).Group(kGroupPrinter).Attr(kTagBegCollection, "x-col", "").End(), &asked));
    EXPECT_EQ(ParseResult::BadTag,
              ParseAsked(IppBytes(0, 1).Group(kGroupPrinter).Value(kTagKeyword, "orphan").End(), &asked));
}

TEST(IppCodecStatusReply, ReadsThePrinterGroupAndNothingOutOfBand) {
    const std::string supply = "index=1;type=toner;unit=percent;level=60;colorantname=black;";
    const struct {
        const char* what;
        std::string bytes;
        const char* status;
    } cases[] = {
        {"markers unsupported: the supplies count",
         IppBytes(0, 1)
             .Group(kGroupUnsupported)
             .Attr(kTagUnsupported, "marker-names", "")
             .Attr(kTagUnsupported, "marker-levels", "")
             .Group(kGroupPrinter)
             .Attr(kTagOctetString, "printer-supply", supply)
             .Attr(kTagText, "printer-supply-description", "Black Toner")
             .End(),
         "markers=1;marker1.name=Black Toner;marker1.type=toner;marker1.color=black;marker1.level=60;"},
        {"out-of-band values in the printer group",
         IppBytes(0, 1)
             .Group(kGroupPrinter)
             .Attr(kTagNoValue, "printer-state-message", "")
             .Attr(kTagUnknown, "marker-names", "")
             .Attr(kTagUnknown, "printer-location", "")
             .Attr(kTagKeyword, "printer-state-reasons", "none")
             .Value(kTagUnknown, "")
             .Attr(kTagOctetString, "printer-supply", supply)
             .End(),
         "reasons=none;severity=none;markers=1;marker1.type=toner;marker1.color=black;marker1.level=60;"},
        {"another group's attributes",
         IppBytes(0, 1)
             .Group(kGroupOperation)
             .Int(kTagEnum, "printer-state", 5)
             .Group(kGroupJob)
             .Attr(kTagText, "printer-state-message", "job's")
             .Group(kGroupPrinter)
             .Int(kTagEnum, "printer-state", 3)
             .End(),
         "state=idle;"},
        {"levels out of range",
         IppBytes(0, 1)
             .Group(kGroupPrinter)
             .Int(kTagInteger, "marker-levels", 250)
             .IntValue(kTagInteger, -7)
             .IntValue(kTagInteger, -3)
             .Int(kTagInteger, "marker-low-levels", -5)
             .IntValue(kTagInteger, 10)
             .Int(kTagInteger, "marker-high-levels", 120)
             .Attr(kTagOctetString, "printer-supply", "level=300;maxcapacity=100;")
             .End(),
         "markers=3;marker1.level=100;marker1.low=0;marker1.high=100;marker2.level=-2;marker2.low=10;"
         "marker3.level=-3;"},
        {"supply levels out of range",
         IppBytes(0, 1)
             .Group(kGroupPrinter)
             .Attr(kTagOctetString, "printer-supply", "level=300;maxcapacity=100;")
             .Value(kTagOctetString, "level=-9;")
             .Value(kTagOctetString, "level=120;unit=percent;")
             .End(),
         "markers=3;marker1.level=100;marker2.level=-2;marker3.level=100;"},
        {"empty texts",
         IppBytes(0, 1)
             .Group(kGroupPrinter)
             .Attr(kTagText, "printer-state-message", "")
             .Attr(kTagText, "printer-info", "")
             .Attr(kTagName, "marker-names", "")
             .Attr(kTagKeyword, "marker-types", "")
             .Int(kTagInteger, "marker-levels", 7)
             .End(),
         "markers=1;marker1.level=7;"},
        {"what users and tools expect",
         IppBytes(0, 1)
             .Group(kGroupPrinter)
             .Int(kTagEnum, "printer-state", 5)
             .Attr(kTagKeyword, "printer-state-reasons", "toner-low-report")
             .Value(kTagKeyword, "cover-open-warning")
             .Value(kTagKeyword, "media-jam-error")
             .Int(kTagInteger, "printer-state-change-time", 1200)
             .Int(kTagInteger, "printer-up-time", 1260)
             .Attr(kTagText, "printer-make-and-model", "Vellumoro Ember 3")
             .Attr(kTagTextWithLanguage, "printer-location", std::string("\0\2en\0\x0b" "Room 2; B=4", 17))
             .Attr(kTagText, "printer-info", "Front desk")
             .Attr(kTagUri, "printer-uuid", "urn:uuid:0b6f2c1e-7d4a-4c3e-9a51-2f6d8e0c1b7a")
             .Attr(kTagName, "marker-names", "Black")
             .Int(kTagInteger, "marker-levels", 4)
             .Int(kTagInteger, "marker-low-levels", 10)
             .Int(kTagInteger, "marker-high-levels", 100)
             .Attr(kTagOctetString, "printer-alert", "code=jam;index=1;severity=critical;group=mediaPath;")
             .Value(kTagOctetString, "code=coverOpen;severity=warning;")
             .Attr(kTagText, "printer-alert-description", "Paper jam in tray 2")
             .Value(kTagText, "Front cover open")
             .End(),
         "state=stopped;reasons=toner-low-report,cover-open-warning,media-jam-error;severity=error;changed=1200;"
         "uptime=1260;model=Vellumoro Ember 3;location=Room 2%3B B%3D4;info=Front desk;"
         "uuid=0b6f2c1e-7d4a-4c3e-9a51-2f6d8e0c1b7a;markers=1;marker1.name=Black;marker1.level=4;marker1.low=10;"
         "marker1.high=100;alerts=2;alert1.code=jam;alert1.severity=critical;alert1.group=media-path;"
         "alert1.description=Paper jam in tray 2;alert2.code=cover-open;alert2.severity=warning;"
         "alert2.description=Front cover open;"},
        {"severity: a reason without suffix is an error",
         IppBytes(0, 1).Group(kGroupPrinter).Attr(kTagKeyword, "printer-state-reasons", "paused").End(),
         "reasons=paused;severity=error;"},
        {"severity: warnings over reports",
         IppBytes(0, 1)
             .Group(kGroupPrinter)
             .Attr(kTagKeyword, "printer-state-reasons", "toner-low-report")
             .Value(kTagKeyword, "media-low-warning")
             .End(),
         "reasons=toner-low-report,media-low-warning;severity=warning;"},
        {"alert descriptions alone",
         IppBytes(0, 1).Group(kGroupPrinter).Attr(kTagText, "printer-alert-description", "Door open").End(),
         "alerts=1;alert1.description=Door open;"},
    };
    for (const auto& c : cases) {
        Response r;
        ASSERT_EQ(ParseResult::Ok, ParseAsked(c.bytes, &r)) << c.what;
        EXPECT_EQ(c.status, StatusText(r)) << c.what;
        // The same without the filter: it changes nothing that is read.
        ASSERT_EQ(ParseResult::Ok, Parse(c.bytes, &r)) << c.what;
        EXPECT_EQ(c.status, StatusText(r)) << c.what;
    }
}

TEST(IppCodecStatusReply, DecodesWholeIntoItsParts) {
    Response r;
    ASSERT_EQ(ParseResult::Ok,
              Parse(IppBytes(0, 1)
                        .Group(kGroupPrinter)
                        .Int(kTagEnum, "printer-state", 4)
                        .Attr(kTagKeyword, "printer-state-reasons", "odd,one-report")
                        .Value(kTagKeyword, "media-low-warning")
                        .Attr(kTagText, "printer-state-message", "Warming up; 50%")
                        .Attr(kTagBoolean, "printer-is-accepting-jobs", std::string(1, '\0'))
                        .Int(kTagInteger, "queued-job-count", 2)
                        .Int(kTagInteger, "printer-state-change-time", -1)
                        .Attr(kTagText, "printer-make-and-model", "Vellumoro Ember 3")
                        .Attr(kTagName, "marker-names", "Black")
                        .Value(kTagName, "Cyan")
                        .Int(kTagInteger, "marker-levels", 40)
                        .IntValue(kTagInteger, -3)
                        .Int(kTagInteger, "marker-low-levels", 15)
                        .Attr(kTagOctetString, "printer-alert", "code=jam;severity=critical;")
                        .End(),
                    &r));
    const std::string text = StatusText(r) + "future.key=1;";
    kqpipp::PrinterStatus st;
    ASSERT_TRUE(kqpipp::DecodeStatus(text.data(), text.size(), &st)) << text;
    EXPECT_EQ("processing", st.state);
    EXPECT_EQ((std::vector<std::string>{"odd,one-report", "media-low-warning"}), st.reasons);
    EXPECT_EQ("warning", st.severity);
    EXPECT_EQ("Warming up; 50%", st.message);
    EXPECT_EQ(0, st.accepting);
    EXPECT_EQ(2, st.jobs);
    EXPECT_EQ(-1, st.changed);
    EXPECT_EQ(kqpipp::kNotGiven, st.uptime);
    EXPECT_EQ("Vellumoro Ember 3", st.model);
    EXPECT_EQ("", st.location);
    ASSERT_EQ(2u, st.markers.size());
    EXPECT_EQ("Cyan", st.markers[1].name);
    EXPECT_EQ(40, st.markers[0].level);
    EXPECT_EQ(15, st.markers[0].low);
    EXPECT_EQ(kqpipp::kNotGiven, st.markers[0].high);
    EXPECT_EQ(-3, st.markers[1].level);
    ASSERT_EQ(1u, st.alerts.size());
    EXPECT_EQ("jam", st.alerts[0].code);
    EXPECT_EQ("critical", st.alerts[0].severity);

    // Entries past the count and malformed pairs.
    const std::string odd = "markers=1;marker2.name=x;marker1.name=y;marker01x.name=z;jobs=99999999999999999999;";
    ASSERT_TRUE(kqpipp::DecodeStatus(odd.data(), odd.size(), &st));
    ASSERT_EQ(1u, st.markers.size());
    EXPECT_EQ("y", st.markers[0].name);
    EXPECT_EQ(kqpipp::kNotGiven, st.jobs);
    EXPECT_FALSE(kqpipp::DecodeStatus("state=idle;broken", 17, &st));
    EXPECT_EQ("idle", st.state);
    EXPECT_TRUE(kqpipp::DecodeStatus("", 0, &st));
}

TEST(IppCodecExchangeResult, FailureTextsNameEveryCause) {
    auto answered = [](int http, ParseResult parse, uint16_t ipp, bool idMatches = true) {
        ExchangeOutcome o;
        o.httpDone = true;
        o.httpStatus = http;
        o.parse = parse;
        o.ippStatus = ipp;
        o.requestIdMatches = idMatches;
        return o;
    };
    ExchangeOutcome timedOut;
    timedOut.net = NetOutcome::IoTimeout;
    ExchangeOutcome cut;
    cut.httpError = HttpError::Truncated;
    const std::string uri = "ipp://localhost:631/printers/q";
    const struct {
        uint16_t operation;
        ExchangeOutcome o;
        const char* message;
        const char* text;
    } cases[] = {
        {kOpGetPrinterAttributes, timedOut, "", "Get-Printer-Attributes ipp://localhost:631/printers/q: timed out"},
        {kOpGetPrinterAttributes, cut, "", "Get-Printer-Attributes ipp://localhost:631/printers/q: HTTP: truncated"},
        {kOpGetPrinterAttributes, answered(426, ParseResult::Ok, 0), "",
         "Get-Printer-Attributes ipp://localhost:631/printers/q: HTTP 426"},
        {kOpGetPrinterAttributes, answered(200, ParseResult::BadCollection, 0), "",
         "Get-Printer-Attributes ipp://localhost:631/printers/q: HTTP 200, IPP: bad collection"},
        {kOpPrintJob, answered(200, ParseResult::Ok, 0x0506), "Destination \"q\" is not accepting jobs.",
         "Print-Job ipp://localhost:631/printers/q: HTTP 200, IPP 0x0506 server-error-not-accepting-jobs, "
         "\"Destination \"q\" is not accepting jobs.\""},
        {kOpPrintJob, answered(200, ParseResult::Ok, 0x040A), "line\nbreak; 100%",
         "Print-Job ipp://localhost:631/printers/q: HTTP 200, IPP 0x040a client-error-document-format-not-supported, "
         "\"line%0Abreak%3B 100%25\""},
        {kOpPrintJob, answered(200, ParseResult::Ok, 0x0000, false), "",
         "Print-Job ipp://localhost:631/printers/q: HTTP 200, IPP 0x0000 successful-ok, answer to another request"},
        {0x4002, answered(200, ParseResult::Ok, 0x0777), "",
         "0x4002 ipp://localhost:631/printers/q: HTTP 200, IPP 0x0777"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, FailureText(c.operation, uri, c.o, c.message));

    Response r;
    ASSERT_EQ(ParseResult::Ok, Parse(IppBytes(0x0506, 1)
                                         .Group(kGroupOperation)
                                         .Attr(kTagText, "status-message", "Not now.")
                                         .Group(kGroupPrinter)
                                         .Attr(kTagText, "status-message", "not this one")
                                         .End(),
                                     &r));
    EXPECT_EQ("Not now.", StatusMessage(r));
}

// ---------------------------------------------------------------- HTTP

struct HttpRun {
    bool done = false;
    HttpError error = HttpError::None;
    int status = 0;
    std::string body;
};

HttpRun Read(const std::string& bytes, bool close, size_t piece, size_t maxBody = 1024) {
    ResponseReader reader(maxBody);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        if (!reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), n)) break;
    }
    if (close) reader.Close();
    HttpRun r;
    r.done = reader.Done();
    r.error = reader.Error();
    r.status = reader.Status();
    r.body.assign(reader.Body().begin(), reader.Body().end());
    return r;
}

TEST(IppCodecHttpRead, ResponsesInOnePieceOrByteByByte) {
    const struct {
        const char* what;
        std::string bytes;
        bool close;
        int status;
        const char* body;
    } cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloTRAILING", false, 200, "hello"},
        {"chunked, extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nX-T: 1\r\n\r\n", false, 200,
         "hello"},
        {"until the close", "HTTP/1.0 200 OK\r\n\r\nhello", true, 200, "hello"},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         200, "ok"},
        {"bare line feeds", "HTTP/1.1 404 Not Found\nContent-Length: 1\n\nx", false, 404, "x"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, ""},
        {"folded fields (obs-fold)",
         "HTTP/1.1 200 OK\r\nX-Note: a\r\n \t b\r\nContent-Length:\r\n\t3\r\nServer: Vellumoro\r\n\r\nabcdef", false,
         200, "abc"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {c.bytes.size(), size_t(1)}) {
            HttpRun r = Read(c.bytes, c.close, piece);
            EXPECT_TRUE(r.done) << c.what << " in pieces of " << piece << ": " << HttpErrorText(r.error);
            EXPECT_EQ(c.status, r.status) << c.what;
            EXPECT_EQ(c.body, r.body) << c.what;
        }
    }
}

TEST(IppCodecHttpRead, BrokenAndOversizedResponsesFail) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char* what;
        std::string bytes;
        bool close;
        HttpError expected;
    } cases[] = {
        {"not HTTP", "SSH-2.0-x\r\n\r\n", false, HttpError::BadStatusLine},
        {"status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, HttpError::BadStatusLine},
        {"head too large", ok + "X: " + std::string(20000, 'a') + "\r\n\r\n", false, HttpError::HeadTooLarge},
        {"header without colon", ok + "Nonsense\r\n\r\n", false, HttpError::BadHeader},
        {"fold before any field", ok + " X: a\r\n\r\n", false, HttpError::BadHeader},
        {"folded length not a number", ok + "Content-Length: 1\r\n 2\r\n\r\n", false, HttpError::BadLength},
        {"unknown coding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", false, HttpError::BadHeader},
        {"length not a number", ok + "Content-Length: 12a\r\n\r\n", false, HttpError::BadLength},
        {"two lengths", ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", false, HttpError::BadLength},
        {"declared body too large", ok + "Content-Length: 2000\r\n\r\n", false, HttpError::BodyTooLarge},
        {"streamed body too large", ok + "\r\n" + std::string(1500, 'x'), false, HttpError::BodyTooLarge},
        {"chunks too large", ok + "Transfer-Encoding: chunked\r\n\r\n300\r\n" + std::string(768, 'x') + "\r\n300\r\n",
         false, HttpError::BodyTooLarge},
        {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, HttpError::BadChunk},
        {"chunk size too long", ok + "Transfer-Encoding: chunked\r\n\r\n" + std::string(20, '0') + "1\r\n", false,
         HttpError::BadChunk},
        {"chunk without its CR LF", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n", false, HttpError::BadChunk},
        {"cut short", ok + "Content-Length: 10\r\n\r\nabc", true, HttpError::Truncated},
        {"closed in the head", ok + "Content-Le", true, HttpError::Truncated},
        {"endless interim answers",
         "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\n",
         false, HttpError::TooManyInterim},
    };
    for (const auto& c : cases) {
        for (size_t piece : {c.bytes.size(), size_t(1)}) {
            HttpRun r = Read(c.bytes, c.close, piece);
            EXPECT_FALSE(r.done) << c.what;
            EXPECT_EQ(c.expected, r.error) << c.what << " in pieces of " << piece << ": " << HttpErrorText(r.error);
            EXPECT_TRUE(r.body.empty()) << c.what;
        }
    }
}

TEST(IppCodecHttpRead, PostHeadNamesHostTypeAndLength) {
    EXPECT_EQ(
        "POST /ipp/print HTTP/1.1\r\nHost: localhost:8631\r\nContent-Type: application/ipp\r\n"
        "Content-Length: 12\r\nConnection: close\r\nUser-Agent: KQPIPP/1.0\r\n\r\n",
        BuildPostHead("localhost:8631", "/ipp/print", 12));
}

// ---------------------------------------------------------------- URLs and the mapping file

TEST(IppCodecPrinterUrl, SchemesPortsAndRefusals) {
    const struct {
        const char* text;
        UriResult result;
        const char* hostHeader;
        const char* path;
        const char* ippUri;
    } cases[] = {
        {"ipp://localhost:8631/ipp/print", UriResult::Ok, "localhost:8631", "/ipp/print",
         "ipp://localhost:8631/ipp/print"},
        {"IPP://127.0.0.1/ipp/print", UriResult::Ok, "127.0.0.1:631", "/ipp/print", "ipp://127.0.0.1:631/ipp/print"},
        {"http://[::1]:8000", UriResult::Ok, "[::1]:8000", "/", "ipp://[::1]:8000/"},
        {"http://printer.local?x=1#frag", UriResult::Ok, "printer.local:80", "/?x=1", "ipp://printer.local:80/?x=1"},
        {"ipps://localhost/ipp/print", UriResult::Ok, "localhost:631", "/ipp/print", "ipps://localhost:631/ipp/print"},
        {"LPT1:", UriResult::NotUrl, "", "", ""},
        {"ftp://host/x", UriResult::NotUrl, "", "", ""},
        {"ipp://user:secret@localhost/ipp/print", UriResult::Refused, "", "", ""},
        {"ipp:///ipp/print", UriResult::Malformed, "", "", ""},
        {"ipp://localhost:0/", UriResult::Malformed, "", "", ""},
        {"ipp://localhost:65536/", UriResult::Malformed, "", "", ""},
        {"ipp://localhost:/", UriResult::Malformed, "", "", ""},
        {"ipp://local host/", UriResult::Malformed, "", "", ""},
        {"ipp://[::1/", UriResult::Malformed, "", "", ""},
        {"ipp://[zz]/", UriResult::Malformed, "", "", ""},
        {"ipp://localhost/a b", UriResult::Malformed, "", "", ""},
        {"ipp://localhost/a\r\nX: y", UriResult::Malformed, "", "", ""},
    };
    for (const auto& c : cases) {
        PrinterUri u;
        EXPECT_EQ(c.result, ParsePrinterUri(c.text, &u)) << c.text;
        if (c.result != UriResult::Ok) continue;
        EXPECT_EQ(c.hostHeader, u.HostHeader()) << c.text;
        EXPECT_EQ(c.path, u.path) << c.text;
        EXPECT_EQ(c.ippUri, u.IppUri()) << c.text;
    }
    PrinterUri u;
    EXPECT_EQ(UriResult::TooLong, ParsePrinterUri("ipp://localhost/" + std::string(kqpipp::kMaxUri, 'a'), &u));
    EXPECT_TRUE(ParsePrinterUri("ipps://localhost/", &u) == UriResult::Ok && u.tls);
}

TEST(IppCodecMappingFile, PrintersFormatsAndTimeouts) {
    const char* text =
        "# printers\r\n"
        "connecttimeout = 500\n"
        "IOTIMEOUT=1500\n"
        "requesttimeout=4000\n"
        "\n"
        "[ Office Printer ]\n"
        "uri=ipp://localhost:8631/ipp/print\n"
        "format=text/plain;charset=utf-8\n"
        "[Spooled]\n"
        "format=application/vnd.vellumoro-vmtl\n";
    Settings s;
    std::string error;
    ASSERT_TRUE(ParseConfig(text, &s, &error)) << error;
    EXPECT_EQ(500u, s.connectTimeoutMs);
    EXPECT_EQ(1500u, s.ioTimeoutMs);
    EXPECT_EQ(4000u, s.requestTimeoutMs);
    ASSERT_TRUE(s.Find("office PRINTER"));
    EXPECT_EQ("ipp://localhost:8631/ipp/print", s.Find("Office Printer")->uri);
    EXPECT_EQ("text/plain;charset=utf-8", s.Find("Office Printer")->format);
    EXPECT_EQ("", s.Find("Spooled")->uri);
    EXPECT_FALSE(s.Find("Nobody"));
}

TEST(IppCodecMappingFile, BadLinesAreNamedAndNothingIsTaken) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[A]\nuri=ipp://h/\nspeed=9\n", "line 3: unknown printer key speed"},
        {"[A\n", "line 1: section without ']'"},
        {"[]\n", "line 1: bad printer name"},
        {"[A]\n[a]\n", "line 2: printer a given twice"},
        {"connecttimeout=0\n", "line 1: time-out must be 1 to 600000 ms"},
        {"iotimeout=600001\n", "line 1: time-out must be 1 to 600000 ms"},
        {"retries=3\n", "line 1: unknown setting retries"},
        {"[A]\nformat=plain\n", "line 2: bad document format"},
        {"[A]\nformat=text/plain junk\n", "line 2: bad document format"},
        {"just words\n", "line 1: expected key=value"},
        {"[A]\nuri=ipp://h/\x01\n", "line 2: control character"},
    };
    for (const auto& c : cases) {
        Settings s;
        s.connectTimeoutMs = 7;
        std::string error;
        EXPECT_FALSE(ParseConfig(c.text, &s, &error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
        EXPECT_EQ(7u, s.connectTimeoutMs);
    }
}

// ---------------------------------------------------------------- replies

Response ParsedOk(const std::string& bytes) {
    Response r;
    EXPECT_EQ(ParseResult::Ok, Parse(bytes, &r));
    return r;
}

TEST(IppCodecStatusReply, StateReasonsMessageAndSupplies) {
    Response r = ParsedOk(IppBytes(0, 1)
                              .Group(kGroupPrinter)
                              .Int(kTagEnum, "printer-state", 3)
                              .Attr(kTagKeyword, "printer-state-reasons", "marker-waste-almost-full-report")
                              .Value(kTagKeyword, "toner-low-report")
                              .Attr(kTagText, "printer-state-message", "Idle.")
                              .Attr(kTagBoolean, "printer-is-accepting-jobs", "\x01")
                              .Int(kTagInteger, "queued-job-count", 0)
                              .Attr(kTagOctetString, "printer-supply",
                                    "index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;"
                                    "maxcapacity=100;level=95;colorantname=unknown;")
                              .Value(kTagOctetString,
                                     "index=2;type=toner;maxcapacity=200;level=10;colorantname=black;")
                              .Value(kTagOctetString, "index=3;type=ink;level=-3;")
                              .Attr(kTagText, "printer-supply-description", "Toner Waste Tank")
                              .Value(kTagText, "Black Toner")
                              .End());
    EXPECT_EQ(
        "state=idle;reasons=marker-waste-almost-full-report,toner-low-report;severity=report;message=Idle.;"
        "accepting=1;jobs=0;"
        "markers=3;marker1.name=Toner Waste Tank;marker1.type=waste-toner;marker1.level=95;"
        "marker2.name=Black Toner;marker2.type=toner;marker2.color=black;marker2.level=5;"
        "marker3.type=ink;marker3.level=-3;",
        StatusText(r));
}

TEST(IppCodecStatusReply, MarkerAttributesWinOverSupplies) {
    Response r = ParsedOk(IppBytes(0, 1)
                              .Group(kGroupPrinter)
                              .Int(kTagEnum, "printer-state", 9)
                              .Attr(kTagName, "marker-names", "Cyan")
                              .Value(kTagName, "Black")
                              .Attr(kTagKeyword, "marker-types", "ink")
                              .Attr(kTagName, "marker-colors", "#00FFFF")
                              .Int(kTagInteger, "marker-levels", 40)
                              .IntValue(kTagInteger, -2)
                              .Attr(kTagOctetString, "printer-supply", "index=1;type=toner;level=1;")
                              .End());
    EXPECT_EQ(
        "state=9;markers=2;marker1.name=Cyan;marker1.type=ink;marker1.color=#00FFFF;marker1.level=40;"
        "marker2.name=Black;marker2.level=-2;",
        StatusText(r));
}

TEST(IppCodecStatusReply, ValuesAreEscapedCutAndDecodeBack) {
    const std::string message = std::string("Tray 2; door=open 100%\x01 caf\xc3\xa9", 29);
    Response r = ParsedOk(IppBytes(0, 1)
                              .Group(kGroupPrinter)
                              .Attr(kTagKeyword, "printer-state-reasons", "odd,word")
                              .Attr(kTagText, "printer-state-message", message)
                              .End());
    const std::string text = StatusText(r);
    EXPECT_EQ("reasons=odd%2Cword;severity=error;message=Tray 2%3B door%3Dopen 100%25%01 caf\xc3\xa9;", text);
    std::string value;
    ASSERT_TRUE(kqpipp::StatusValue(text.data(), text.size(), "message", &value));
    EXPECT_EQ(message, value);

    // Bytes that are no UTF-8 are escaped; a cut never splits a character.
    std::string out;
    AppendPair(out, "k", "\xff\xc3");
    EXPECT_EQ("k=%FF%C3;", out);
    out.clear();
    AppendPair(out, "k", std::string(kqpipp::kMaxValue - 1, 'a') + "\xc3\xa9");
    EXPECT_EQ("k=" + std::string(kqpipp::kMaxValue - 1, 'a') + ";", out);

    IppBytes many(0, 1);
    many.Group(kGroupPrinter).Attr(kTagKeyword, "printer-state-reasons", "r0");
    for (int i = 1; i < 40; ++i) many.Value(kTagKeyword, "r" + std::to_string(i));
    many.Attr(kTagOctetString, "printer-supply", "level=1;");
    for (int i = 1; i < 20; ++i) many.Value(kTagOctetString, "level=1;");
    const std::string listed = StatusText(ParsedOk(many.End()));
    ASSERT_TRUE(kqpipp::StatusValue(listed.data(), listed.size(), "reasons", &value));
    EXPECT_EQ(std::string::npos, value.find("r32"));
    EXPECT_NE(std::string::npos, value.find("r31"));
    EXPECT_TRUE(kqpipp::StatusValue(listed.data(), listed.size(), "markers", &value));
    EXPECT_EQ("16", value);
}

TEST(IppCodecStatusReply, DecoderStopsAtMalformedPairs) {
    size_t pos = 0;
    std::string key, value;
    const char text[] = "a=1;b2;c=3";
    EXPECT_TRUE(kqpipp::NextStatusPair(text, 10, &pos, &key, &value));
    EXPECT_EQ("a", key);
    EXPECT_EQ("1", value);
    EXPECT_FALSE(kqpipp::NextStatusPair(text, 10, &pos, &key, &value));  // no '='
    EXPECT_EQ(4u, pos);
    pos = 7;
    EXPECT_FALSE(kqpipp::NextStatusPair(text, 10, &pos, &key, &value));  // no ';'
    pos = 0;
    EXPECT_TRUE(kqpipp::NextStatusPair("k=%4;", 5, &pos, &key, &value));  // a lone '%' stays
    EXPECT_EQ("%4", value);
}

TEST(IppCodecDeviceIdAndJobReplies, Layouts) {
    EXPECT_EQ("MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;", DeviceIdText(ParsedOk(PrinterResponse())));
    EXPECT_EQ("", DeviceIdText(ParsedOk(IppBytes(0, 1).End())));

    Response job = ParsedOk(IppBytes(1, 5)
                                .Group(kGroupOperation)
                                .Attr(kTagCharset, "attributes-charset", "utf-8")
                                .Attr(kTagText, "status-message", "successful-ok; ignored 1")
                                .Group(kGroupJob)
                                .Int(kTagInteger, "job-id", 12)
                                .Int(kTagEnum, "job-state", 3)
                                .Attr(kTagKeyword, "job-state-reasons", "job-incoming")
                                .Value(kTagKeyword, "odd,one")
                                .End());
    JobNotice notice;
    UpdateJob(job, &notice.job);
    notice.ippStatus = job.status;
    notice.message = StatusMessage(job);
    notice.bytesSent = 300;
    notice.followed = kqpipp::kBoundPassed;
    std::vector<uint8_t> bytes = JobNoticeBytes(notice);
    const std::string texts = "job-incoming,odd%2Cone" "successful-ok%3B ignored 1";
    ASSERT_EQ(kqpipp::kJobReplyV1Size + texts.size(), bytes.size());
    EXPECT_EQ(texts, std::string(bytes.begin() + kqpipp::kJobReplyV1Size, bytes.end()));
    kqpipp::JobReply decoded;
    ASSERT_TRUE(kqpipp::DecodeJobReply(bytes.data(), bytes.size(), &decoded));
    EXPECT_EQ(12u, decoded.jobId);
    EXPECT_EQ(3u, decoded.jobState);
    EXPECT_EQ(1u, decoded.ippStatus);
    EXPECT_EQ(300u, decoded.bytesSent);
    EXPECT_EQ(kqpipp::kJobReplyVersion, decoded.version);
    EXPECT_EQ(kqpipp::kNoImpressions, decoded.impressions);
    EXPECT_EQ(uint32_t(kqpipp::kBoundPassed), decoded.followed);
    EXPECT_EQ("job-incoming,odd%2Cone", decoded.reasons);
    EXPECT_EQ("successful-ok; ignored 1", decoded.message);

    // A module that knows only the first four words reads them from any
    // version; one that knows version 1 reads it only when it is all there.
    for (size_t length : {size_t(16), size_t(31), bytes.size() - 1}) {
        kqpipp::JobReply first;
        ASSERT_TRUE(kqpipp::DecodeJobReply(bytes.data(), length, &first)) << length;
        EXPECT_EQ(12u, first.jobId);
        EXPECT_EQ(300u, first.bytesSent);
        EXPECT_EQ(0u, first.version) << length;
        EXPECT_TRUE(first.message.empty()) << length;
    }
    EXPECT_FALSE(kqpipp::DecodeJobReply(bytes.data(), 15, &decoded));
}

TEST(IppCodecExchangeResult, MapsOntoProviderResults) {
    auto answered = [](int http, ParseResult parse, uint16_t ipp, bool idMatches = true) {
        ExchangeOutcome o;
        o.httpDone = true;
        o.httpStatus = http;
        o.parse = parse;
        o.ippStatus = ipp;
        o.requestIdMatches = idMatches;
        return o;
    };
    auto net = [](NetOutcome n) {
        ExchangeOutcome o;
        o.net = n;
        return o;
    };
    ExchangeOutcome cut;
    cut.httpError = HttpError::Truncated;
    const struct {
        ExchangeOutcome o;
        int32_t result;
    } cases[] = {
        {answered(200, ParseResult::Ok, 0x0000), 0},
        {answered(200, ParseResult::Ok, 0x0001), 0},
        {net(NetOutcome::Refused), kqpipp::kNotReachable},
        {net(NetOutcome::NoAddress), kqpipp::kNotReachable},
        {net(NetOutcome::ConnectTimeout), kqpipp::kNotReachable},
        {net(NetOutcome::IoTimeout), kqpipp::kPortError},
        {net(NetOutcome::Broken), kqpipp::kPortError},
        {net(NetOutcome::Cancelled), -6},
        {net(NetOutcome::TlsFailed), kqpipp::kNotReachable},
        {net(NetOutcome::Untrusted), kqpipp::kNotTrusted},
        {cut, kqpipp::kPortError},
        {answered(404, ParseResult::Ok, 0), kqpipp::kIppError},
        {answered(503, ParseResult::Ok, 0), kqpipp::kBusy},
        {answered(200, ParseResult::Truncated, 0), kqpipp::kPortError},
        {answered(200, ParseResult::Ok, 0, false), kqpipp::kPortError},
        {answered(200, ParseResult::Ok, kStatusBusy), kqpipp::kBusy},
        {answered(200, ParseResult::Ok, kStatusServiceUnavailable), kqpipp::kBusy},
        {answered(200, ParseResult::Ok, 0x040A), kqpipp::kIppError},
        {answered(200, ParseResult::Ok, 0x0500), kqpipp::kIppError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, ProviderResult(c.o)) << DescribeOutcome(c.o);
}

}  // namespace
