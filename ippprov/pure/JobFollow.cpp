/*
 * Turns parsed IPP answers into what a send needs to know, and packs the outcome into bytes.
 * JobFactsOf reads the printer's answer and ChooseFormat picks the document format from those
 * facts. UpdateJob merges each job answer into one JobProgress, which JobEnded can test by its
 * state. JobNoticeBytes writes that progress as a fixed block followed by two strings.
 */
#include "JobFollow.h"

#include "AsciiCase.h"
#include "IppConfig.h"
#include "IppReplies.h"
#include "KQPIPP.h"

namespace kqipp {

namespace {

// type/subtype in lower case, without parameters or blanks.
std::string BareFormat(const std::string& format) {
    // "Text/Plain; charset=utf-8" becomes "text/plain", so listed and wanted formats compare equal
    // despite case, blanks or parameters.
    std::string out;
    for (char c : format) {
        if (c == ';') break;
        if (c != ' ' && c != '\t') out.push_back(kq::AsciiLower(c));
    }
    return out;
}

bool Lists(const PrinterJobFacts& facts, const std::string& format) {
    const std::string bare = BareFormat(format);
    for (const std::string& f : facts.formats)
        if (BareFormat(f) == bare) return true;
    return false;
}

// Low byte first, the reverse of the IPP wire order: 1 becomes 01 00 00 00.
void PutWord(std::vector<uint8_t>& out, uint32_t w) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(w >> shift));
}

void PutHalf(std::vector<uint8_t>& out, size_t h) {
    out.push_back(static_cast<uint8_t>(h));
    out.push_back(static_cast<uint8_t>(h >> 8));
}

}  // namespace

PrinterJobFacts JobFactsOf(const Response& r) {
    PrinterJobFacts facts;
    if (const Attribute* formats = r.Find("document-format-supported", kGroupPrinter)) {
        for (const Value& v : formats->values) {
            std::string text;
            if (TextOf(v, &text) && !text.empty()) facts.formats.push_back(text);
        }
    }
    const Attribute* accepting = r.Find("printer-is-accepting-jobs", kGroupPrinter);
    // BooleanOf writes only on success, so a value of another type leaves accepting at true and
    // acceptingKnown at false.
    if (accepting && !accepting->values.empty()) facts.acceptingKnown = BooleanOf(accepting->values[0], &facts.accepting);
    const Attribute* message = r.Find("printer-state-message", kGroupPrinter);
    if (message && !message->values.empty()) TextOf(message->values[0], &facts.stateMessage);
    return facts;
}

std::string ChooseFormat(const std::string& mapped, const PrinterJobFacts& facts) {
    const std::string wanted = mapped.empty() ? std::string(kDefaultFormat) : mapped;
    // The format is returned as the mapping spells it, parameters included; the bare form serves
    // only for comparing.
    if (facts.formats.empty() || Lists(facts, wanted)) return wanted;
    if (Lists(facts, kDefaultFormat)) return kDefaultFormat;
    return wanted;
}

void UpdateJob(const Response& r, JobProgress* job) {
    int32_t n = 0;
    const Attribute* id = r.Find("job-id", kGroupJob);
    if (id && !id->values.empty() && IntegerOf(id->values[0], &n)) job->jobId = n;
    const Attribute* state = r.Find("job-state", kGroupJob);
    if (state && !state->values.empty() && IntegerOf(state->values[0], &n)) job->state = n;
    if (const Attribute* reasons = r.Find("job-state-reasons", kGroupJob)) {
        // Collected apart so that an answer without usable reasons keeps the old ones; otherwise
        // the new list replaces them whole.
        std::vector<std::string> words;
        for (const Value& v : reasons->values) {
            std::string k;
            if (!TextOf(v, &k) || k.empty()) continue;
            if (words.size() == kqpipp::kMaxReasons) break;
            words.push_back(k);
        }
        if (!words.empty()) job->reasons = words;
    }
    const Attribute* done = r.Find("job-impressions-completed", kGroupJob);
    if (done && !done->values.empty() && IntegerOf(done->values[0], &n) && n >= 0) job->impressions = n;
}

bool JobEnded(int32_t state) { return state >= 7 && state <= 9; }

std::vector<uint8_t> JobNoticeBytes(const JobNotice& n) {
    // Both strings are escaped before anything is written, because the lengths in the fixed block
    // count the escaped bytes.
    std::string reasons;
    for (const std::string& k : n.job.reasons) {
        if (!reasons.empty()) reasons.push_back(',');
        AppendEscaped(reasons, k, true);
    }
    std::string message;
    AppendEscaped(message, n.message);
    std::vector<uint8_t> out;
    out.reserve(kqpipp::kJobReplyV1Size + reasons.size() + message.size());
    // Seven words and two halves make 32 bytes, read by position, so their order is the format.
    PutWord(out, static_cast<uint32_t>(n.job.jobId));
    PutWord(out, static_cast<uint32_t>(n.job.state));
    PutWord(out, n.ippStatus);
    PutWord(out, n.bytesSent);
    PutWord(out, kqpipp::kJobReplyVersion);
    // Unknown (-1) and counts too large for the field go out as kNoImpressions, while 0 remains a
    // real count.
    PutWord(out, n.job.impressions < 0 || n.job.impressions > 0xFFFFFFFEll ? kqpipp::kNoImpressions
                                                                         : static_cast<uint32_t>(n.job.impressions));
    PutWord(out, n.followed);
    PutHalf(out, reasons.size());
    PutHalf(out, message.size());
    out.insert(out.end(), reasons.begin(), reasons.end());
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

}  // namespace kqipp
