// IPP/1.1 message encoding: a request builder and a bounded response parser.
// No Windows headers: it builds natively for fuzzing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqipp {

// Delimiter tags.
constexpr uint8_t kGroupOperation = 0x01;
constexpr uint8_t kGroupJob = 0x02;
constexpr uint8_t kEndOfAttributes = 0x03;
constexpr uint8_t kGroupPrinter = 0x04;
constexpr uint8_t kGroupUnsupported = 0x05;

// Value tags.
constexpr uint8_t kTagUnsupported = 0x10;
constexpr uint8_t kTagUnknown = 0x12;
constexpr uint8_t kTagNoValue = 0x13;
constexpr uint8_t kTagInteger = 0x21;
constexpr uint8_t kTagBoolean = 0x22;
constexpr uint8_t kTagEnum = 0x23;
constexpr uint8_t kTagOctetString = 0x30;
constexpr uint8_t kTagBegCollection = 0x34;
constexpr uint8_t kTagTextWithLanguage = 0x35;
constexpr uint8_t kTagNameWithLanguage = 0x36;
constexpr uint8_t kTagEndCollection = 0x37;
constexpr uint8_t kTagText = 0x41;
constexpr uint8_t kTagName = 0x42;
constexpr uint8_t kTagKeyword = 0x44;
constexpr uint8_t kTagUri = 0x45;
constexpr uint8_t kTagCharset = 0x47;
constexpr uint8_t kTagLanguage = 0x48;
constexpr uint8_t kTagMimeType = 0x49;
constexpr uint8_t kTagMemberName = 0x4A;

constexpr uint16_t kOpPrintJob = 0x0002;
constexpr uint16_t kOpGetJobAttributes = 0x0009;
constexpr uint16_t kOpGetPrinterAttributes = 0x000B;

// The operation's name as RFC 8011 gives it, for traces ("0x00NN" when unknown).
std::string OperationName(uint16_t operation);

constexpr uint16_t kStatusOk = 0x0000;
constexpr uint16_t kStatusServiceUnavailable = 0x0502;
constexpr uint16_t kStatusNotAcceptingJobs = 0x0506;
constexpr uint16_t kStatusBusy = 0x0507;


// Lengths on the wire are signed shorts.
constexpr size_t kMaxWireLength = 0x7FFF;
// Limits of one parsed response, so that no printer can make it grow without
// end: the bytes themselves are bounded by the caller.
constexpr size_t kMaxAttributes = 2048;
constexpr size_t kMaxValues = 16384;
constexpr size_t kMaxCollectionDepth = 16;

// Builds one request: version 1.1, operation, request id, the operation
// group with attributes-charset utf-8 and attributes-natural-language.
class RequestWriter {
public:
    // language: a natural-language tag as NaturalLanguage (Requester.h) makes it.
    RequestWriter(uint16_t operation, uint32_t requestId, const std::string& language);
    // A new attribute of the current group; false (and nothing written)
    // when the name or value is longer than the wire allows.
    bool Add(uint8_t tag, const std::string& name, const std::string& value);
    bool AddInteger(uint8_t tag, const std::string& name, int32_t value);
    // Another value of the attribute added last.
    bool AddValue(uint8_t tag, const std::string& value);
    // Ends the attributes; the document, if any, follows these bytes.
    std::vector<uint8_t> Finish();

private:
    void Put16(size_t v);
    std::vector<uint8_t> m_bytes;
};

struct Value {
    uint8_t tag = 0;
    std::string bytes;
};

struct Attribute {
    uint8_t group = 0;
    std::string name;
    std::vector<Value> values;  // a collection's members are kept as its values
};

struct Response {
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint16_t status = 0;
    uint32_t requestId = 0;
    std::vector<Attribute> attributes;

    // The first attribute of that name in the group (0: any group).
    const Attribute* Find(const char* name, uint8_t group = 0) const;
};

// Which attributes a parse keeps: the operation group's always, of the other
// groups those named. Skipped attributes are read for their form but neither
// stored nor counted against the limits, so a printer that answers with
// everything it has is read as if it had answered what was asked.
struct AttributeFilter {
    std::vector<std::string> names;  // empty: everything is kept

    bool Keeps(uint8_t group, const std::string& name) const;
    // The requested-attributes of a request; keeps everything when the
    // request has none or asks for a whole set ("all", "printer-description").
    static AttributeFilter OfRequest(const std::vector<uint8_t>& request);
};

enum class ParseResult {
    Ok,
    Truncated,      // ends before a length, a value or the end tag
    BadVersion,     // not IPP 1.x or 2.x
    BadTag,         // reserved delimiter, or a value outside any attribute or group
    BadLength,      // a length past the wire's signed-short range
    BadCollection,  // unbalanced or too deep
    TooMany,        // more attributes or values than the limits
};

const char* ParseResultText(ParseResult r);

// Parses an IPP response; bytes after the end tag (a document) are ignored.
// On failure *out holds what was read so far. keep: nullptr keeps everything.
ParseResult ParseResponse(const uint8_t* data, size_t size, Response* out, const AttributeFilter* keep = nullptr);

// Typed readers of one value; false when the tag or length does not fit.
bool IntegerOf(const Value& v, int32_t* out);  // integer or enum, 4 bytes
bool BooleanOf(const Value& v, bool* out);     // 1 byte
bool IsText(const Value& v);                   // text, name, keyword, uri, ... without language
bool IsOutOfBand(const Value& v);              // unsupported, unknown, no-value and the other 0x10..0x1F tags
// Text of a text or name value; the with-language forms give their text part.
bool TextOf(const Value& v, std::string* out);

}  // namespace kqipp
