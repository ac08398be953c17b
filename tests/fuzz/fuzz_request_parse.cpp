// Request data of the five commands, the composite printer name, and the
// small pure helpers beside them.
//
// Input: the first byte picks what is parsed, the rest is the data, copied
// into a heap block of exactly its size so that any read past it is caught.
// Every result either refuses or points inside the data at texts that end
// there within their limits; the composite name is also checked against a
// plain reading of its form.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "AsciiCase.h"
#include "RequestParse.h"
#include "ReturnCode.h"
#include "eKQModule.h"

using namespace kqdev;

namespace {

struct Data {
    std::unique_ptr<unsigned char[]> bytes;
    size_t length;
    Data(const uint8_t* p, size_t n) : bytes(new unsigned char[n ? n : 1]), length(n) {
        if (n) std::memcpy(bytes.get(), p, n);
    }
    const unsigned char* begin() const { return bytes.get(); }
};

void CheckRefusal(ParseResult r) {
    FUZZ_CHECK(r != ParseResult::Ok);
    const uint32_t code = ResultCode(r);
    FUZZ_CHECK(code == ekq::RC_DATA_TOO_SHORT || code == ekq::RC_INVALID_PRINTER);
    FUZZ_CHECK(ResultText(r) != nullptr);
}

// A text the parser handed out: inside the data, terminated there, no
// terminator before its end, within its limit.
void CheckText(const Data& d, const char* text, size_t length, size_t offset, size_t limit) {
    const char* base = reinterpret_cast<const char*>(d.begin());
    FUZZ_CHECK(text == base + offset);
    FUZZ_CHECK(offset + length < d.length);
    FUZZ_CHECK(text[length] == 0);
    FUZZ_CHECK(std::memchr(text, 0, length) == nullptr);
    FUZZ_CHECK(length <= limit);
}

// The result a text at offset must give: Ok, unterminated or too long.
ParseResult ExpectText(const Data& d, size_t offset, size_t limit, ParseResult tooLong) {
    if (offset >= d.length) return ParseResult::NameUnterminated;
    const void* nul = std::memchr(d.begin() + offset, 0, d.length - offset);
    if (!nul) return ParseResult::NameUnterminated;
    size_t n = size_t(static_cast<const unsigned char*>(nul) - (d.begin() + offset));
    return n > limit ? tooLong : ParseResult::Ok;
}

void Resolve(const Data& d) {
    ResolveArgs a;
    ParseResult r = ParseResolve(d.begin(), d.length, &a);
    ParseResult want = d.length < ekq::kResolveMinLength
                           ? ParseResult::TooShort
                           : ExpectText(d, ekq::kResolveNameOffset, ekq::kMaxCompositeName,
                                        ParseResult::CompositeTooLong);
    FUZZ_CHECK(r == want);
    if (r != ParseResult::Ok) {
        CheckRefusal(r);
        FUZZ_CHECK(a.composite == nullptr);
        return;
    }
    FUZZ_CHECK(a.resolveMode == ekq::GetU32(d.begin() + ekq::kResolveModeOffset));
    CheckText(d, a.composite, a.compositeLength, ekq::kResolveNameOffset, ekq::kMaxCompositeName);
}

void NameRequest(const Data& d) {
    NameArgs a;
    ParseResult r = ParseNameRequest(d.begin(), d.length, &a);
    ParseResult want = d.length < ekq::kRequestMinLength
                           ? ParseResult::TooShort
                           : ExpectText(d, ekq::kPrinterNameOffset, ekq::kMaxPrinterName, ParseResult::NameTooLong);
    FUZZ_CHECK(r == want);
    if (r != ParseResult::Ok) {
        CheckRefusal(r);
        FUZZ_CHECK(a.printerName == nullptr);
        return;
    }
    CheckText(d, a.printerName, a.nameLength, ekq::kPrinterNameOffset, ekq::kMaxPrinterName);
}

void Status(const Data& d) {
    StatusArgs a;
    ParseResult r = ParseStatus(d.begin(), d.length, &a);
    ParseResult want = d.length < ekq::kStatusMinLength
                           ? ParseResult::TooShort
                           : ExpectText(d, ekq::kStatusNameOffset, ekq::kMaxPrinterName, ParseResult::NameTooLong);
    FUZZ_CHECK(r == want);
    if (r != ParseResult::Ok) {
        CheckRefusal(r);
        FUZZ_CHECK(a.printerName == nullptr);
        return;
    }
    FUZZ_CHECK(a.argument == ekq::GetU32(d.begin() + ekq::kStatusArgumentOffset));
    CheckText(d, a.printerName, a.nameLength, ekq::kStatusNameOffset, ekq::kMaxPrinterName);
}

void Send(const Data& d) {
    SendArgs a;
    ParseResult r = ParseSend(d.begin(), d.length, &a);
    ParseResult want;
    if (d.length < ekq::kSendMinLength) {
        want = ParseResult::TooShort;
    } else {
        const int32_t n = int32_t(ekq::GetU32(d.begin() + ekq::kSendLengthOffset));
        if (n <= 0)
            want = ParseResult::PayloadLength;
        else if (uint64_t(ekq::kSendPayloadOffset) + uint64_t(n) >= d.length)
            want = ParseResult::PayloadPastEnd;
        else
            want = ExpectText(d, ekq::kSendPayloadOffset + size_t(n), ekq::kMaxPrinterName, ParseResult::NameTooLong);
    }
    FUZZ_CHECK(r == want);
    if (r != ParseResult::Ok) {
        CheckRefusal(r);
        FUZZ_CHECK(a.printerName == nullptr && a.payload == nullptr);
        return;
    }
    FUZZ_CHECK(a.sendId == ekq::GetU32(d.begin() + ekq::kSendIdOffset));
    FUZZ_CHECK(a.argument == ekq::GetU32(d.begin() + ekq::kSendArgumentOffset));
    FUZZ_CHECK(a.payload == d.begin() + ekq::kSendPayloadOffset);
    FUZZ_CHECK(a.payloadLength > 0 && a.payloadLength == ekq::GetU32(d.begin() + ekq::kSendLengthOffset));
    CheckText(d, a.printerName, a.nameLength, ekq::kSendPayloadOffset + a.payloadLength, ekq::kMaxPrinterName);
}

// The composite form read the plain way: prefix (any letter case), one to
// four digits, ':', count characters, one separator, the printer name.
bool ReferenceExtract(const char* c, size_t n, std::string* name) {
    if (n > ekq::kMaxCompositeName || n < ekq::kCompositePrefixLength) return false;
    for (size_t i = 0; i < ekq::kCompositePrefixLength; ++i) {
        char x = c[i], y = ekq::kCompositePrefix[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    size_t i = ekq::kCompositePrefixLength, count = 0, digits = 0;
    while (i < n && c[i] >= '0' && c[i] <= '9') {
        count = count * 10 + size_t(c[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > ekq::kMaxCountDigits || i >= n || c[i] != ':') return false;
    size_t start = i + 1 + count + 1;
    if (start > n || n - start > ekq::kMaxPrinterName) return false;
    name->assign(c + start, n - start);
    return true;
}

void Composite(FuzzInput& in) {
    // Mostly the 256-byte buffer of the resolve handler, sometimes a smaller one.
    const uint8_t sel = in.U8();
    const size_t resultSize = sel < 224 ? 256 : size_t(sel - 224);
    size_t n = 0;
    const uint8_t* bytes = in.Take(in.Left(), &n);
    Data d(bytes, n);
    const char* c = reinterpret_cast<const char*>(d.begin());

    std::unique_ptr<char[]> result(new char[resultSize ? resultSize : 1]);
    std::memset(result.get(), 0x5A, resultSize ? resultSize : 1);
    ParseResult r = ExtractPrinterName(c, n, resultSize ? result.get() : nullptr, resultSize);

    std::string want;
    bool ok = ReferenceExtract(c, n, &want) && want.size() < resultSize;
    FUZZ_CHECK((r == ParseResult::Ok) == ok);
    if (!ok) {
        CheckRefusal(r);
        for (size_t i = 0; i < resultSize; ++i) FUZZ_CHECK(result[i] == 0);
        return;
    }
    FUZZ_CHECK(std::memcmp(result.get(), want.data(), want.size()) == 0);
    for (size_t i = want.size(); i < resultSize; ++i) FUZZ_CHECK(result[i] == 0);
}

// Resolve as the handler runs it: the composite text straight from the request.
void ResolveAndExtract(const Data& d) {
    ResolveArgs a;
    if (ParseResolve(d.begin(), d.length, &a) != ParseResult::Ok) return;
    char result[256];
    ParseResult r = ExtractPrinterName(a.composite, a.compositeLength, result, sizeof result);
    std::string want;
    FUZZ_CHECK((r == ParseResult::Ok) == ReferenceExtract(a.composite, a.compositeLength, &want));
    if (r == ParseResult::Ok) {
        FUZZ_CHECK(std::strlen(result) == want.size() && want == result);
        // The printer name is the tail of the composite text.
        FUZZ_CHECK(std::strcmp(a.composite + (a.compositeLength - want.size()), result) == 0);
    }
}

void Helpers(FuzzInput& in) {
    // Any provider result, and one from the small range the provider uses.
    const int32_t results[2] = {int32_t(in.U32()), -int32_t(in.U8() % 20)};
    for (int32_t provider : results) {
        const int32_t code = ConvertProviderResult(provider);
        if (provider >= 0)
            FUZZ_CHECK(code == provider);
        else
            FUZZ_CHECK(code < 0 && (uint32_t(code) >> 28) == 0xF);
    }

    // Two texts split at the first zero byte of the rest.
    size_t n = 0;
    const uint8_t* bytes = in.Take(in.Left(), &n);
    std::string a(reinterpret_cast<const char*>(bytes), n);
    std::string b;
    size_t zero = a.find('\0');
    if (zero != std::string::npos) {
        b = a.substr(zero + 1);
        a.resize(zero);
    }
    b = b.substr(0, b.find('\0'));
    auto fold = [](std::string s) {
        for (char& ch : s)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        return s;
    };
    const bool equal = kq::EqualNoCase(a.c_str(), b.c_str());
    FUZZ_CHECK(equal == (fold(a) == fold(b)));
    FUZZ_CHECK(equal == kq::EqualNoCase(b.c_str(), a.c_str()));
    FUZZ_CHECK(kq::EqualNoCase(a.c_str(), a.c_str()));
    FUZZ_CHECK(!kq::EqualNoCase(nullptr, a.c_str()) && !kq::EqualNoCase(a.c_str(), nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t pick = in.U8();
    if (pick % 8 == 5) {
        Composite(in);
        return 0;
    }
    if (pick % 8 == 7) {
        Helpers(in);
        return 0;
    }
    size_t n = 0;
    const uint8_t* bytes = in.Take(in.Left(), &n);
    Data d(bytes, n);
    switch (pick % 8) {
    case 0: Resolve(d); break;
    case 1:  // device id
    case 2:  // channel info: the same request form
        NameRequest(d);
        break;
    case 3: Status(d); break;
    case 4: Send(d); break;
    case 6:
        Resolve(d);
        ResolveAndExtract(d);
        break;
    }
    return 0;
}
