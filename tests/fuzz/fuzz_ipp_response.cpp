// A printer's answer, as the IPP provider reads it: the HTTP response reader
// fed in pieces agrees with one fed at once and stays within its limits; the
// IPP parser reads only inside the bytes it is given and within its limits,
// and with the status request's filter keeps only what was asked, reading the
// same status out of it whenever both parses succeed; the status text made
// of any parsed response is valid UTF-8 that decodes pair by pair, and as a
// whole, to its end; a job notice made of it decodes back.
//
// Input: byte 0 sets the piece size for the HTTP reader (1 + byte), byte 1
// bit 0 says whether the peer closes at the end; the rest is the answer. The
// same rest is also parsed as a bare IPP response. Buffers are exact heap
// blocks for AddressSanitizer.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "HttpReader.h"
#include "IppReplies.h"
#include "IppWire.h"
#include "JobFollow.h"
#include "KQPIPP.h"

using namespace kqipp;

namespace {

constexpr size_t kMaxBody = 64 * 1024;

struct HttpResult {
    bool done = false;
    bool failed = false;
    HttpError error = HttpError::None;
    int status = 0;
    bool reusable = false;
    std::vector<uint8_t> body;
};

HttpResult ReadHttp(const uint8_t* data, size_t size, size_t piece, bool close) {
    ResponseReader reader(kMaxBody);
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        std::memcpy(exact.get(), data + at, n);
        if (!reader.Feed(exact.get(), n)) break;
    }
    if (close) reader.Close();
    HttpResult r;
    r.done = reader.Done();
    r.failed = reader.Failed();
    r.error = reader.Error();
    r.status = reader.Status();
    r.reusable = reader.Reusable();
    r.body = reader.Body();
    FUZZ_CHECK(!r.reusable || r.done);
    FUZZ_CHECK(!(r.done && r.failed));
    FUZZ_CHECK(r.failed == (r.error != HttpError::None));
    FUZZ_CHECK(r.body.size() <= kMaxBody);
    FUZZ_CHECK(r.body.size() <= size);
    FUZZ_CHECK(!r.failed || r.body.empty());
    FUZZ_CHECK(!r.done || r.status == 101 || (r.status >= 200 && r.status <= 999));
    return r;
}

bool ValidUtf8(const std::string& s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = p[i];
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

void CheckReplies(const Response& r, size_t inputSize) {
    FUZZ_CHECK(r.attributes.size() <= kMaxAttributes);
    size_t values = 0, bytes = 0;
    for (const Attribute& a : r.attributes) {
        FUZZ_CHECK(!a.name.empty() && a.name.size() <= kMaxWireLength);
        FUZZ_CHECK(!a.values.empty());
        values += a.values.size();
        bytes += a.name.size();
        for (const Value& v : a.values) {
            FUZZ_CHECK(v.bytes.size() <= kMaxWireLength);
            bytes += v.bytes.size();
        }
    }
    FUZZ_CHECK(values <= kMaxValues);
    FUZZ_CHECK(bytes <= inputSize);

    const std::string status = StatusText(r);
    FUZZ_CHECK(ValidUtf8(status));
    size_t pos = 0, pairs = 0;
    std::string key, value;
    while (kqpipp::NextStatusPair(status.data(), status.size(), &pos, &key, &value)) {
        ++pairs;
        FUZZ_CHECK(value.size() <= kqpipp::kMaxValue * (kqpipp::kMaxReasons + 1));
        for (char c : key) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.');
    }
    FUZZ_CHECK(pos == status.size());
    // 12 single keys, the marker and alert counts and their entries' fields.
    FUZZ_CHECK(pairs <= 12 + 1 + 6 * kqpipp::kMaxMarkers + 1 + 4 * kqpipp::kMaxAlerts);
    kqpipp::PrinterStatus whole;
    FUZZ_CHECK(kqpipp::DecodeStatus(status.data(), status.size(), &whole));
    FUZZ_CHECK(whole.markers.size() <= kqpipp::kMaxMarkers && whole.alerts.size() <= kqpipp::kMaxAlerts);
    for (const kqpipp::StatusMarker& m : whole.markers)
        FUZZ_CHECK(m.level == kqpipp::kNotGiven || (m.level >= -3 && m.level <= 100));

    FUZZ_CHECK(DeviceIdText(r).size() <= kMaxWireLength);
    JobNotice notice;
    UpdateJob(r, &notice.job);
    notice.message = StatusMessage(r);
    notice.ippStatus = r.status;
    FUZZ_CHECK(notice.job.reasons.size() <= kqpipp::kMaxReasons);
    const std::vector<uint8_t> noticeBytes = JobNoticeBytes(notice);
    kqpipp::JobReply decoded;
    FUZZ_CHECK(kqpipp::DecodeJobReply(noticeBytes.data(), noticeBytes.size(), &decoded));
    FUZZ_CHECK(decoded.version == kqpipp::kJobReplyVersion);
    FUZZ_CHECK(decoded.jobId == static_cast<uint32_t>(notice.job.jobId) && decoded.ippStatus == r.status);
    FUZZ_CHECK(kqpipp::kJobReplyV1Size + decoded.reasons.size() <= noticeBytes.size());
    const PrinterJobFacts facts = JobFactsOf(r);
    FUZZ_CHECK(!ChooseFormat("text/plain", facts).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t piece = size > 0 ? 1 + data[0] : 1;
    const bool close = size > 1 && (data[1] & 1);
    const uint8_t* answer = data + (size > 2 ? 2 : size);
    const size_t length = size > 2 ? size - 2 : 0;

    HttpResult whole = ReadHttp(answer, length, length ? length : 1, close);
    HttpResult pieces = ReadHttp(answer, length, piece, close);
    FUZZ_CHECK(whole.done == pieces.done);
    FUZZ_CHECK(whole.error == pieces.error);
    FUZZ_CHECK(whole.status == pieces.status || !whole.done);
    FUZZ_CHECK(whole.body == pieces.body);
    // Bytes after the end are seen only in the piece that ends the response.
    FUZZ_CHECK(!whole.reusable || pieces.reusable);

    std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(exact.get(), answer, length);
    Response bare;
    const bool bareOk = ParseResponse(exact.get(), length, &bare) == ParseResult::Ok;
    if (bareOk) CheckReplies(bare, length);

    static const AttributeFilter asked = AttributeFilter::OfRequest(StatusRequest("ipp://h/", 1, Requester()));
    Response kept;
    if (ParseResponse(exact.get(), length, &kept, &asked) == ParseResult::Ok) {
        CheckReplies(kept, length);
        for (const Attribute& a : kept.attributes) FUZZ_CHECK(asked.Keeps(a.group, a.name));
        if (bareOk) FUZZ_CHECK(StatusText(kept) == StatusText(bare));
    }

    if (whole.done && !whole.body.empty()) {
        std::unique_ptr<uint8_t[]> body(new uint8_t[whole.body.size()]);
        std::memcpy(body.get(), whole.body.data(), whole.body.size());
        Response inner;
        if (ParseResponse(body.get(), whole.body.size(), &inner) == ParseResult::Ok)
            CheckReplies(inner, whole.body.size());
    }
    return 0;
}
