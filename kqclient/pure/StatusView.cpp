/*
 * Decodes two kinds of printer answer and words them for display. ParseIppStatus walks the pairs
 * of a status text into an IppStatus, grouping marker entries by supply, and IppStatusLines turns
 * that into labelled lines. DecodeJob copies a binary job reply into a JobView, whose numbers the
 * name functions put into words. Unknown status keys are kept rather than dropped. The functions
 * share no state, and both decoders write to out only on success.
 */
#include "StatusView.h"

#include "KQPIPP.h"

#include <cstdio>
#include <cstdlib>

namespace kqclient {

namespace {

// marker<i>.<key>: i and key, or false.
bool MarkerKey(const std::string& key, unsigned* index, std::string* field) {
    if (key.compare(0, 6, "marker") != 0) return false;
    size_t dot = key.find('.', 6);
    // In "marker12.level" the dot is at 8, giving index 12 and field "level". At most four digits
    // keep n within 9999, so it cannot overflow. A key rejected here ends up in the status's other
    // list.
    if (dot == std::string::npos || dot == 6 || dot - 6 > 4 || dot + 1 >= key.size()) return false;
    unsigned n = 0;
    for (size_t i = 6; i < dot; ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
        n = n * 10 + static_cast<unsigned>(key[i] - '0');
    }
    if (n == 0) return false;
    *index = n;
    *field = key.substr(dot + 1);
    return true;
}

// Supplies stay in order of first mention, not of index. The reference holds only until the next
// push_back, so it must not be kept from one pair to the next.
Supply& SupplyAt(IppStatus* s, unsigned index) {
    for (Supply& m : s->supplies)
        if (m.index == index) return m;
    s->supplies.push_back(Supply());
    s->supplies.back().index = index;
    return s->supplies.back();
}

bool IntegerText(const std::string& text, int* out) {
    // Six characters always fit an int. The end check below turns away "75x" and text without a
    // number, while "-2" passes.
    if (text.empty() || text.size() > 6) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') return false;
    *out = static_cast<int>(v);
    return true;
}

std::vector<std::string> SplitReasons(const std::string& value) {
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin <= value.size()) {
        size_t comma = value.find(',', begin);
        if (comma == std::string::npos) comma = value.size();
        // Empty parts are skipped: "a,,b" gives a and b, and an empty value gives an empty list.
        if (comma > begin) out.push_back(value.substr(begin, comma - begin));
        begin = comma + 1;
    }
    return out;
}

}  // namespace

std::string Labelled(const std::string& label, const std::string& value) {
    char head[64];
    // Pads the label to 13 characters so that the colons line up. A label too long for head is
    // cut; value is appended whole.
    std::snprintf(head, sizeof head, "  %-13s: ", label.c_str());
    return head + value;
}

bool ParseIppStatus(const std::string& text, IppStatus* out) {
    IppStatus s;
    size_t pos = 0;
    std::string key, value;
    if (text.empty()) return false;
    while (pos < text.size()) {
        // Reasons are split on the raw text: a comma inside one is %2C there.
        const size_t at = pos;
        if (!kqpipp::NextStatusPair(text.data(), text.size(), &pos, &key, &value)) return false;
        unsigned index = 0;
        std::string field;
        if (key == "state") {
            s.state = value;
        } else if (key == "reasons") {
            // Skips the 8 characters of "reasons=" and leaves off the closing semicolon:
            // "reasons=a,b;" is 12 long, and 12 - 9 leaves the 3 of "a,b".
            const std::string raw = text.substr(at + 8, pos - at - 9);
            for (const std::string& r : SplitReasons(raw)) {
                size_t p = 0;
                std::string k, v;
                // Dressed as a pair, the reason can go through NextStatusPair to have its escapes
                // undone: "a%2Cb" becomes "a,b". One that does not parse is kept raw.
                const std::string pair = "r=" + r + ";";
                s.reasons.push_back(kqpipp::NextStatusPair(pair.data(), pair.size(), &p, &k, &v) ? v : r);
            }
        } else if (key == "message") {
            s.message = value;
        } else if (key == "accepting") {
            s.haveAccepting = true;
            s.accepting = value == "1";
        } else if (key == "jobs") {
            s.jobs = value;
        } else if (key == "markers") {
            // The count says nothing the entries do not.
        } else if (MarkerKey(key, &index, &field)) {
            // A level that is not an integer falls through to other and is shown as it came.
            Supply& m = SupplyAt(&s, index);
            int level = 0;
            if (field == "name") m.name = value;
            else if (field == "type") m.type = value;
            else if (field == "color") m.color = value;
            else if (field == "level" && IntegerText(value, &level)) {
                m.haveLevel = true;
                m.level = level;
            } else m.other.emplace_back(field, value);
        } else {
            s.other.emplace_back(key, value);
        }
    }
    *out = s;
    return true;
}

std::string ReasonSeverity(const std::string& reason) {
    for (const char* suffix : {"error", "warning", "report"}) {
        const std::string tail = std::string("-") + suffix;
        // "toner-low-warning" gives "warning", but "-error" alone gives nothing. The size test
        // also keeps the subtraction from wrapping.
        if (reason.size() > tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
            return suffix;
    }
    return "";
}

std::string LevelText(int level) {
    switch (level) {
    case -1: return "no level";
    case -2: return "level unknown";
    case -3: return "some left";
    default: break;
    }
    if (level < 0 || level > 100) return "level " + std::to_string(level);
    // Rounds to the nearest ten: 42 gives 47 / 10 = 4 marks, 45 gives 5. The range check above
    // keeps filled within 0 to 10, so the count of dots cannot go negative.
    const int filled = (level + 5) / 10;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", level);
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(10 - filled), '.') +
           "] " + percent;
}

std::vector<std::string> IppStatusLines(const IppStatus& s) {
    std::vector<std::string> lines;
    if (!s.state.empty()) lines.push_back(Labelled("state", s.state));
    if (!s.reasons.empty()) {
        std::string text;
        for (const std::string& r : s.reasons) {
            const std::string severity = ReasonSeverity(r);
            text += (text.empty() ? "" : ", ") + r + (severity.empty() ? "" : " (" + severity + ")");
        }
        lines.push_back(Labelled("reasons", text));
    }
    if (!s.message.empty()) lines.push_back(Labelled("message", s.message));
    if (s.haveAccepting) lines.push_back(Labelled("accepting", s.accepting ? "yes" : "no"));
    if (!s.jobs.empty()) lines.push_back(Labelled("jobs", s.jobs));
    for (const Supply& m : s.supplies) {
        // Supply 2 named Black, of type toner, color black and level 42, reads "Black (toner,
        // black)  [####......]  42%"; without a name it begins "supply 2".
        std::string what = m.name.empty() ? "supply " + std::to_string(m.index) : m.name;
        std::string kind = m.type;
        if (!m.color.empty()) kind += (kind.empty() ? "" : ", ") + m.color;
        if (!kind.empty()) what += " (" + kind + ")";
        if (m.haveLevel) what += "  " + LevelText(m.level);
        for (const auto& kv : m.other) what += "  " + kv.first + "=" + kv.second;
        lines.push_back(Labelled("supply " + std::to_string(m.index), what));
    }
    for (const auto& kv : s.other) lines.push_back(Labelled(kv.first, kv.second));
    return lines;
}

bool DecodeJob(const std::string& bytes, JobView* out) {
    kqpipp::JobReply reply;
    if (!kqpipp::DecodeJobReply(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &reply))
        return false;
    out->jobId = reply.jobId;
    out->jobState = reply.jobState;
    out->ippStatus = reply.ippStatus;
    out->bytesSent = reply.bytesSent;
    out->version = reply.version;
    out->impressions = reply.impressions;
    out->followed = reply.followed;
    out->reasons = kqpipp::DecodeStatusValue(reply.reasons.data(), reply.reasons.size());
    out->message = reply.message;
    // A version this client knows is read whole; the bytes of a later one are shown as they came.
    out->tail = reply.version == 0 || reply.version > kqpipp::kJobReplyVersion ? bytes.substr(kqpipp::kJobReplySize)
                                                                              : std::string();
    return true;
}

// Takes in both IPP error classes, client (0x04xx) and server (0x05xx).
bool JobRefused(const JobView& job) { return job.ippStatus >= 0x0400; }

std::string FollowedName(uint32_t followed) {
    switch (followed) {
    case kqpipp::kNotFollowed: return "not followed";
    case kqpipp::kJobEnded: return "to its end";
    case kqpipp::kBoundPassed: return "until the bound passed";
    case kqpipp::kFollowLost: return "lost (the printer stopped answering)";
    default: return std::string();
    }
}

std::string JobStateName(uint32_t state) {
    // These are the job-state values of IPP; any other number, 0 included, gives an empty string.
    switch (state) {
    case 3: return "pending";
    case 4: return "pending-held";
    case 5: return "processing";
    case 6: return "processing-stopped";
    case 7: return "canceled";
    case 8: return "aborted";
    case 9: return "completed";
    default: break;
    }
    return "";
}

std::string IppStatusName(uint32_t status) {
    const char* name = kqpipp::IppStatusName(status);
    // A std::string must not be built from a null pointer, so an unknown status becomes empty
    // text.
    return name ? name : "";
}

}  // namespace kqclient
