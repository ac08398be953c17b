/*
 * Builds IPP requests as bytes and reads IPP messages back into a Response. A RequestWriter writes
 * the header when constructed, grows with each added attribute or value, and hands out a finished
 * copy. ParseResponse walks its input in one loop with a Reader that checks nothing itself, so a
 * Has test must come before the reads. AttributeFilter::OfRequest runs the same parser over a
 * request to learn what was asked, and the filter it returns can then be given to ParseResponse
 * for the answer. The functions at the end decode single stored values, which stay raw bytes until
 * then.
 */
#include "IppWire.h"

namespace kqipp {

RequestWriter::RequestWriter(uint16_t operation, uint32_t requestId, const std::string& language) {
    // Numbers go out high byte first: operation 0x000B becomes 00 0B. The group tag at the end
    // opens the operation group, so the attributes added next land in it.
    m_bytes = {1, 1, static_cast<uint8_t>(operation >> 8), static_cast<uint8_t>(operation),
               static_cast<uint8_t>(requestId >> 24), static_cast<uint8_t>(requestId >> 16),
               static_cast<uint8_t>(requestId >> 8), static_cast<uint8_t>(requestId), kGroupOperation};
    // IPP requires the charset first and the natural language second in the operation group, so
    // nothing may be added before these two.
    Add(kTagCharset, "attributes-charset", "utf-8");
    Add(kTagLanguage, "attributes-natural-language", language);
}

// Writes only the low 16 bits, high byte first (300 goes out as 01 2C), so callers check lengths
// against kMaxWireLength beforehand.
void RequestWriter::Put16(size_t v) {
    m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    m_bytes.push_back(static_cast<uint8_t>(v));
}

bool RequestWriter::Add(uint8_t tag, const std::string& name, const std::string& value) {
    // An empty name is refused because a name length of 0 means "another value of the previous
    // attribute" on the wire. Testing before the first push_back leaves m_bytes untouched on
    // refusal.
    if (name.empty() || name.size() > kMaxWireLength || value.size() > kMaxWireLength) return false;
    m_bytes.push_back(tag);
    Put16(name.size());
    m_bytes.insert(m_bytes.end(), name.begin(), name.end());
    Put16(value.size());
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    return true;
}

bool RequestWriter::AddInteger(uint8_t tag, const std::string& name, int32_t value) {
    // Going through unsigned gives negative numbers their two's complement bytes: -2 becomes FF FF
    // FF FE.
    uint32_t u = static_cast<uint32_t>(value);
    const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u)};
    // The explicit length matters: most small numbers contain zero bytes, at which a plain C
    // string would end.
    return Add(tag, name, std::string(b, 4));
}

bool RequestWriter::AddValue(uint8_t tag, const std::string& value) {
    if (value.size() > kMaxWireLength) return false;
    m_bytes.push_back(tag);
    // The zero name length ties this value to the attribute before it, so an Add has to succeed
    // first; otherwise the value joins whichever attribute was written last.
    Put16(0);
    Put16(value.size());
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    return true;
}

std::vector<uint8_t> RequestWriter::Finish() {
    // The end tag goes on a copy, so m_bytes stays open: more can be added and Finish called
    // again.
    std::vector<uint8_t> out = m_bytes;
    out.push_back(kEndOfAttributes);
    return out;
}

// The pointer leads into attributes and is valid only while that vector is neither changed nor
// destroyed.
const Attribute* Response::Find(const char* name, uint8_t group) const {
    for (const Attribute& a : attributes)
        if ((group == 0 || a.group == group) && a.name == name) return &a;
    return nullptr;
}

std::string OperationName(uint16_t operation) {
    switch (operation) {
    case 0x0002: return "Print-Job";
    case 0x0004: return "Validate-Job";
    case 0x0005: return "Create-Job";
    case 0x0006: return "Send-Document";
    case 0x0008: return "Cancel-Job";
    case 0x0009: return "Get-Job-Attributes";
    case 0x000A: return "Get-Jobs";
    case 0x000B: return "Get-Printer-Attributes";
    }
    static const char hex[] = "0123456789abcdef";
    std::string out = "0x";
    // Takes four bits at a time from the top, so there are four digits with leading zeros: 0x0012
    // gives "0x0012".
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(operation >> shift) & 0xF]);
    return out;
}

bool AttributeFilter::Keeps(uint8_t group, const std::string& name) const {
    if (names.empty() || group == kGroupOperation) return true;
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

AttributeFilter AttributeFilter::OfRequest(const std::vector<uint8_t>& request) {
    // An empty filter keeps everything, so a request that does not parse leads to too much being
    // kept rather than too little.
    AttributeFilter filter;
    Response parsed;
    // A request has the layout of a response, its operation where the status stands.
    if (ParseResponse(request.data(), request.size(), &parsed) != ParseResult::Ok) return filter;
    const Attribute* wanted = parsed.Find("requested-attributes", kGroupOperation);
    if (!wanted) return filter;
    // These keywords stand for whole sets of attributes. Keeps compares single names and could not
    // match the members of a set.
    static const char* const kSets[] = {"all",           "printer-description", "printer-status",
                                        "printer-defaults", "job-template",     "job-description",
                                        "job-status",    "document-description", "document-template"};
    for (const Value& v : wanted->values) {
        // Returns a fresh filter, not the one being filled: for "printer-state", "all" the first
        // name is already stored and would wrongly narrow the result.
        if (v.tag != kTagKeyword) return AttributeFilter();
        for (const char* set : kSets)
            if (v.bytes == set) return AttributeFilter();
        filter.names.push_back(v.bytes);
    }
    return filter;
}

const char* ParseResultText(ParseResult r) {
    switch (r) {
    case ParseResult::Ok: return "ok";
    case ParseResult::Truncated: return "truncated";
    case ParseResult::BadVersion: return "bad version";
    case ParseResult::BadTag: return "bad tag";
    case ParseResult::BadLength: return "bad length";
    case ParseResult::BadCollection: return "bad collection";
    case ParseResult::TooMany: return "too many attributes";
    }
    return "?";
}

namespace {

// A cursor over bytes it does not own. U8, U16, Bytes and Skip trust the caller to have asked Has
// for the same count.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Subtracting cannot wrap while m_pos stays within m_size, whereas m_pos + n could overflow
    // for a large n.
    bool Has(size_t n) const { return n <= m_size - m_pos; }
    size_t Pos() const { return m_pos; }
    uint8_t U8() { return m_data[m_pos++]; }
    size_t U16() {
        size_t v = static_cast<size_t>(m_data[m_pos]) << 8 | m_data[m_pos + 1];
        m_pos += 2;
        return v;
    }
    std::string Bytes(size_t n) {
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return s;
    }
    void Skip(size_t n) { m_pos += n; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

ParseResult ParseResponse(const uint8_t* data, size_t size, Response* out, const AttributeFilter* keep) {
    *out = Response();
    // The fixed header is 8 bytes: two of version, two of status, four of request id. This one
    // test covers the header reads below.
    if (!data || size < 8) return ParseResult::Truncated;
    Reader r(data, size);
    out->versionMajor = r.U8();
    out->versionMinor = r.U8();
    out->status = static_cast<uint16_t>(r.U16());
    out->requestId = static_cast<uint32_t>(r.U16()) << 16;
    out->requestId |= static_cast<uint32_t>(r.U16());
    if (out->versionMajor != 1 && out->versionMajor != 2) return ParseResult::BadVersion;

    uint8_t group = 0;
    // Counts the collections open at this point; the end tag, a new group or a named attribute is
    // accepted only at 0.
    size_t depth = 0;
    size_t values = 0;
    // Points into out->attributes, whose elements may move on push_back, so it is set again after
    // each push.
    Attribute* current = nullptr;
    bool skipping = false;  // the current attribute is read but not kept
    for (;;) {
        if (!r.Has(1)) return ParseResult::Truncated;
        const uint8_t tag = r.U8();
        if (tag == kEndOfAttributes) return depth ? ParseResult::BadCollection : ParseResult::Ok;
        // Delimiters are a lone byte with no lengths behind them. Clearing current and skipping
        // makes a nameless value right after a delimiter a BadTag instead of joining the previous
        // group's attribute.
        if (tag < 0x10) {
            if (tag == 0) return ParseResult::BadTag;
            if (depth) return ParseResult::BadCollection;
            group = tag;
            current = nullptr;
            skipping = false;
            continue;
        }
        if (group == 0) return ParseResult::BadTag;
        if (!r.Has(2)) return ParseResult::Truncated;
        const size_t nameLength = r.U16();
        if (nameLength > kMaxWireLength) return ParseResult::BadLength;
        if (!r.Has(nameLength)) return ParseResult::Truncated;
        const size_t nameAt = r.Pos();
        r.Skip(nameLength);
        if (!r.Has(2)) return ParseResult::Truncated;
        const size_t valueLength = r.U16();
        if (valueLength > kMaxWireLength) return ParseResult::BadLength;
        if (!r.Has(valueLength)) return ParseResult::Truncated;

        if (nameLength == 0) {
            // Another value of the attribute, or a member of its collection.
            if (!current && !skipping) return ParseResult::BadTag;
        } else {
            // Members of a collection come with an empty name, so a named attribute here means the
            // collection was not closed.
            if (depth) return ParseResult::BadCollection;
            std::string name(reinterpret_cast<const char*>(data + nameAt), nameLength);
            // The decision holds for the nameless values that follow too, until the next name or
            // group.
            skipping = keep && !keep->Keeps(group, name);
            if (skipping) {
                current = nullptr;
            } else {
                if (out->attributes.size() >= kMaxAttributes) return ParseResult::TooMany;
                out->attributes.push_back(Attribute());
                current = &out->attributes.back();
                current->group = group;
                current->name = std::move(name);
            }
        }
        // Runs for skipped attributes as well, so their collections must also balance. The begin
        // and end tags are stored as values, which preserves the nesting in the flat list.
        if (tag == kTagBegCollection) {
            if (++depth > kMaxCollectionDepth) return ParseResult::BadCollection;
        } else if (tag == kTagEndCollection) {
            if (depth == 0) return ParseResult::BadCollection;
            --depth;
        }
        if (skipping) {
            r.Skip(valueLength);
            continue;
        }
        if (++values > kMaxValues) return ParseResult::TooMany;
        // current is set here: a nameless value without an attribute was rejected above, and
        // skipped ones have already left.
        current->values.push_back(Value{tag, r.Bytes(valueLength)});
    }
}

bool IntegerOf(const Value& v, int32_t* out) {
    if ((v.tag != kTagInteger && v.tag != kTagEnum) || v.bytes.size() != 4) return false;
    // Unsigned bytes keep 0x80 and above from being sign-extended, which would overwrite the
    // higher bytes in the OR.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(v.bytes.data());
    *out = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                static_cast<uint32_t>(b[2]) << 8 | b[3]);
    return true;
}

bool BooleanOf(const Value& v, bool* out) {
    if (v.tag != kTagBoolean || v.bytes.size() != 1) return false;
    *out = v.bytes[0] != 0;
    return true;
}

// The range ends before kTagMemberName (0x4A), so the names of collection members do not count as
// text.
bool IsText(const Value& v) { return v.tag >= 0x41 && v.tag <= 0x49; }

bool IsOutOfBand(const Value& v) { return v.tag >= 0x10 && v.tag <= 0x1F; }

bool TextOf(const Value& v, std::string* out) {
    if (IsText(v)) {
        *out = v.bytes;
        return true;
    }
    if (v.tag != kTagTextWithLanguage && v.tag != kTagNameWithLanguage) return false;
    // Two length-prefixed parts: the language, then the text.
    const std::string& b = v.bytes;
    if (b.size() < 2) return false;
    // Example: 00 02 "en" 00 03 "foo" is 9 bytes; lang is 2, at is 4, text is 3, and 9 - 4 - 2
    // matches it.
    size_t lang = static_cast<size_t>(static_cast<unsigned char>(b[0])) << 8 | static_cast<unsigned char>(b[1]);
    // The first test keeps the subtraction in the second from wrapping; the second leaves room for
    // the text's own length.
    if (lang > b.size() - 2 || b.size() - 2 - lang < 2) return false;
    size_t at = 2 + lang;
    size_t text = static_cast<size_t>(static_cast<unsigned char>(b[at])) << 8 | static_cast<unsigned char>(b[at + 1]);
    if (text != b.size() - at - 2) return false;
    *out = b.substr(at + 2);
    return true;
}

}  // namespace kqipp
