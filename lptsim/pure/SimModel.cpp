/*
 * Plays the printer provider in memory: a request finds its printer, is counted, and meets the
 * next scripted action for its operation before a reply joins one shared queue. TryReceive hands
 * queued replies out once their ready time has come, by the time the caller supplies. Command is
 * the text side, which scripts results, pushes replies and reads back counters and recorded calls.
 * Configure comes first, since it sets the buffer sizes and the per-printer vectors, which share
 * their index with the printer list.
 */
#include "SimModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kqsim {

namespace {

// Bounds the bytes that one size command makes the queue hold: 67108864 is accepted, one more is
// refused. The huge kind is exempt, as its bytes are not stored.
const uint32_t kMaxScriptedBytes = 64u * 1024u * 1024u;
// Results of the provider operations for bad calls.
const int32_t kInvalidPrinter = -1;
const int32_t kInvalidParameter = -4;

struct Words {
    std::vector<std::string> items;
    std::vector<size_t> starts;
    std::string line;
    // The line from word i to its end, as typed (names may hold blanks).
    std::string Rest(size_t i) const { return i < items.size() ? Trim(line.substr(starts[i])) : std::string(); }
};

// Cuts at blanks, tabs and line ends, with no quoting. For "printer LPT3 Kitchen Printer" the
// starts are 0, 8, 13 and 21, and Rest(2) gives "Kitchen Printer". A blank line gives no items.
Words Split(const std::string& line) {
    Words w;
    w.line = line;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        if (i >= line.size()) break;
        size_t b = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        w.items.push_back(line.substr(b, i - b));
        w.starts.push_back(b);
    }
    return w;
}

// The table must follow the order of SimModel::Op, as the index found is cast to the enum. Without
// a match op stays as it was.
bool OpByName(const std::string& name, SimModel::Op& op) {
    static const char* const names[SimModel::kOpCount] = {"connect", "deviceid", "status", "send", "receive", "cancel"};
    for (int i = 0; i < SimModel::kOpCount; ++i)
        if (EqualNoCase(name, names[i])) {
            op = static_cast<SimModel::Op>(i);
            return true;
        }
    return false;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t limit) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        out += b;
    }
    return out;
}

// Every command, with those KQSimControl answers itself (reset, config).
const char kSimCommands[] =
    "ping, reset, config, printers, printer, set, count, queue, next, push, flood, cancel, lastsend, laststatus";

bool Fail(std::string& reply, const std::string& why) {
    reply = "error: " + why;
    return false;
}

// Takes signed and unsigned spellings of 32 bits: -1 and 0xFFFFFFFF both give -1. Anything outside
// -2147483648 to 4294967295 is refused, and out stays as it was.
bool Int32Arg(const std::string& text, int32_t& out) {
    int64_t v;
    if (!ParseInt(text, v) || v < INT32_MIN || v > 0xFFFFFFFFll) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

} // namespace

void SimModel::Configure(const SimSettings& settings) {
    m_settings = settings;
    // Zero means that no sizes were taken yet. On a later Configure the reported sizes stay,
    // because callers may still hold buffers made for them; new sizes count only after the next
    // Describe.
    if (m_reportedAddressSize == 0) {
        m_reportedAddressSize = settings.addressSize;
        m_reportedCapacity = settings.channelCapacity;
    }
    m_queue.clear();
    for (auto& s : m_scripts) s.clear();
    m_total = Counters();
    m_perPrinter.assign(settings.printers.size(), Counters());
    m_lastSend.assign(settings.printers.size(), LastCall());
    m_lastStatus.assign(settings.printers.size(), LastCall());
    m_pendingCancels = 0;
    m_flood = FloodState();
}

// Fixes the sizes that GetConnectInfo writes by. After "set addresssize 128" it still fills at
// most the old 64 bytes until this runs again, which keeps it within a buffer made for 64.
void SimModel::Describe(int32_t* addressSize, int32_t* channelCapacity, int32_t* entryResult) {
    m_reportedAddressSize = m_settings.addressSize;
    m_reportedCapacity = m_settings.channelCapacity;
    *addressSize = m_reportedAddressSize;
    *channelCapacity = m_reportedCapacity;
    *entryResult = m_settings.entryResult;
}

// Drops the connection prefix when it is there, so provider queries and plain names from commands
// both match. Returns the first match, or -1 for null or an unknown name.
int SimModel::FindPrinterByName(const char* name) const {
    if (!name) return -1;
    const size_t n = m_connectPrefix.size();
    std::string plain(name);
    if (plain.size() >= n && EqualNoCase(plain.substr(0, n), m_connectPrefix)) plain = plain.substr(n);
    for (size_t i = 0; i < m_settings.printers.size(); ++i)
        if (EqualNoCase(m_settings.printers[i].name, plain)) return static_cast<int>(i);
    return -1;
}

int SimModel::FindPrinterByAddress(const char* address) const {
    if (!address) return -1;
    for (size_t i = 0; i < m_settings.printers.size(); ++i)
        if (EqualNoCase(m_settings.printers[i].address, address)) return static_cast<int>(i);
    return -1;
}

// A printer of -1 counts in the total only, so the total can exceed the per-printer sum. Receive
// and cancel are counted that way.
void SimModel::Count(Op op, int printer) {
    ++m_total.calls[op];
    if (printer >= 0 && static_cast<size_t>(printer) < m_perPrinter.size()) ++m_perPrinter[printer].calls[op];
}

// Reads and clears in one step, so a scripted stall holds up one call. Fetch it after the request,
// since Accept sets it during the call.
uint32_t SimModel::TakeCallStall() {
    uint32_t ms = m_callStall;
    m_callStall = 0;
    return ms;
}

// Takes a delay only from the front of the connect scripts. It must run before GetConnectInfo,
// which would use up the delay without waiting. A delay followed by a refusal thus both act on the
// same query.
uint32_t SimModel::TakeConnectDelay() {
    auto& scripts = m_scripts[kConnect];
    if (scripts.empty() || scripts.front().kind != Script::kDelay) return 0;
    uint32_t ms = static_cast<uint32_t>(scripts.front().value);
    scripts.pop_front();
    return ms;
}

int32_t SimModel::GetConnectInfo(const char* name, char* address, void* channels) {
    int printer = FindPrinterByName(name);
    Count(kConnect, printer);
    Script script;
    bool scripted = !m_scripts[kConnect].empty();
    if (scripted) {
        script = m_scripts[kConnect].front();
        m_scripts[kConnect].pop_front();
    }
    if (scripted && script.kind == Script::kRefuse) return static_cast<int32_t>(script.value);
    if (printer < 0) return kInvalidPrinter;
    if (!address || !channels) return kInvalidParameter;
    const SimPrinter& p = m_settings.printers[printer];
    // Uses the size last reported, not the current setting. With 64, an address is cut to 63
    // characters so that the terminator fits. The size must be at least 1, or size - 1 below would
    // wrap.
    const size_t size = static_cast<size_t>(m_reportedAddressSize);
    if (scripted && script.kind == Script::kUnterminated) {
        // A faulty provider: the whole buffer filled, no terminator.
        std::memset(address, 'X', size);
        std::memcpy(address, p.address.data(), std::min(size, p.address.size()));
    } else {
        size_t n = std::min(size - 1, p.address.size());
        std::memcpy(address, p.address.data(), n);
        address[n] = '\0';
    }
    // Surplus channels are left out: three channels at a capacity of two write 16 bytes and return
    // 2.
    const size_t count = std::min(p.channels.size(), static_cast<size_t>(m_reportedCapacity));
    unsigned char* out = static_cast<unsigned char*>(channels);
    for (size_t i = 0; i < count; ++i) {
        const SimChannel& c = p.channels[i];
        // An entry takes 8 bytes: channel at offset 0, mode at 4, extra at 6, in the machine's
        // byte order. memcpy is used because the caller's pointer need not be aligned.
        std::memcpy(out + i * 8, &c.channel, 4);
        std::memcpy(out + i * 8 + 4, &c.mode, 2);
        std::memcpy(out + i * 8 + 6, &c.extra, 2);
    }
    return static_cast<int32_t>(count);
}

// Uses up one script of the operation, if there is one, then queues the reply and returns 0; the
// outcome itself arrives through TryReceive. A negative printer is refused only after the script
// had its turn, so refuse and drop work for unknown addresses too.
int32_t SimModel::Accept(Op op, uint32_t requestId, int printer, std::vector<uint8_t> bytes, uint64_t now) {
    Reply reply;
    reply.requestId = requestId;
    reply.bytes = std::move(bytes);
    reply.readyAt = now;
    bool failed = false;
    auto& scripts = m_scripts[op];
    if (!scripts.empty()) {
        Script s = scripts.front();
        scripts.pop_front();
        switch (s.kind) {
        case Script::kRefuse: return static_cast<int32_t>(s.value);
        // The call itself succeeds and the code arrives with the reply; failed keeps the code from
        // being replaced by the byte count below.
        case Script::kFail:
            reply.result = static_cast<int32_t>(s.value);
            reply.bytes.clear();
            failed = true;
            break;
        case Script::kDelay: reply.readyAt = now + static_cast<uint64_t>(s.value); break;
        case Script::kReply: reply.bytes = s.bytes; break;
        case Script::kSize:
            reply.bytes.assign(static_cast<size_t>(s.value), 0);
            for (size_t i = 0; i < reply.bytes.size(); ++i) reply.bytes[i] = static_cast<uint8_t>(i);
            break;
        case Script::kDrop: return 0;
        case Script::kUnterminated: break;
        // Only leaves the time for TakeCallStall. The reply is queued as usual, so it can be ready
        // before the stalled call returns.
        case Script::kStall: m_callStall = static_cast<uint32_t>(s.value); break;
        case Script::kHuge:
            // Only the size is stored, so the queue needs no memory for the bytes; TryReceive
            // writes them straight into the caller's buffer.
            reply.bytes.clear();
            reply.huge = static_cast<uint32_t>(s.value);
            break;
        case Script::kRefuseAndReply:
            // A faulty provider: the reply is queued although the call refuses.
            if (printer < 0) return kInvalidPrinter;
            reply.result = static_cast<int32_t>(reply.bytes.size());
            m_queue.push_back(std::move(reply));
            m_callStall = static_cast<uint32_t>(s.value2);
            return static_cast<int32_t>(s.value);
        }
    }
    if (printer < 0) return kInvalidPrinter;
    // The device passes reply bytes on only under a positive result.
    if (!failed) reply.result = static_cast<int32_t>(reply.huge ? reply.huge : reply.bytes.size());
    m_queue.push_back(std::move(reply));
    return 0;
}

int32_t SimModel::DeviceIDRequest(uint32_t requestId, const char* address, uint64_t now) {
    int printer = FindPrinterByAddress(address);
    Count(kDeviceId, printer);
    std::vector<uint8_t> bytes;
    if (printer >= 0) {
        const std::string& id = m_settings.printers[printer].deviceId;
        bytes.assign(id.begin(), id.end());
    }
    return Accept(kDeviceId, requestId, printer, std::move(bytes), now);
}

int32_t SimModel::StatusRequest(uint32_t requestId, const char* address, uint32_t parameter, uint64_t now) {
    int printer = FindPrinterByAddress(address);
    Count(kStatus, printer);
    std::vector<uint8_t> bytes;
    if (printer >= 0) {
        bytes = m_settings.printers[printer].status;
        // Recorded before Accept, so laststatus shows the call even when a script refuses it.
        m_lastStatus[printer].parameter = parameter;
        m_lastStatus[printer].any = true;
    }
    return Accept(kStatus, requestId, printer, std::move(bytes), now);
}

int32_t SimModel::Send(uint32_t requestId, const char* address, uint32_t parameter, const void* data, int32_t length,
                       uint64_t now) {
    int printer = FindPrinterByAddress(address);
    Count(kSend, printer);
    // Checked after counting but before Accept, so a bad call adds to the count yet uses up no
    // script. Null data is accepted with length 0.
    if (length < 0 || (length > 0 && !data)) return kInvalidParameter;
    std::vector<uint8_t> bytes;
    if (printer >= 0) {
        LastCall& last = m_lastSend[printer];
        last.parameter = parameter;
        last.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        last.any = true;
        // The reply tells how many bytes the port took: all of them.
        uint32_t taken = static_cast<uint32_t>(length);
        bytes.resize(4);
        std::memcpy(bytes.data(), &taken, 4);
    }
    return Accept(kSend, requestId, printer, std::move(bytes), now);
}

// Tries once and never waits. Cancels come first, then the flood, then the first ready reply in
// queue order, so a delayed reply does not hold up later ones. Only delivered attempts are
// counted; polling an empty queue changes no counter.
SimModel::Take SimModel::TryReceive(uint64_t now, uint32_t* requestId, void* buffer, uint32_t* size, int32_t* result,
                                    uint64_t* wakeAt) {
    // One Cancel releases one receive, with id 0 and result -6, ahead of any ready reply, which
    // stays queued.
    if (m_pendingCancels) {
        --m_pendingCancels;
        Count(kReceive, -1);
        *requestId = 0;
        *result = -6;
        return kDelivered;
    }
    Flood(now);
    if (m_queue.empty()) return kEmpty;
    auto ready = std::find_if(m_queue.begin(), m_queue.end(), [now](const Reply& r) { return r.readyAt <= now; });
    if (ready == m_queue.end()) {
        uint64_t first = m_queue.front().readyAt;
        for (const Reply& r : m_queue) first = std::min(first, r.readyAt);
        *wakeAt = first;
        return kWaitUntil;
    }
    Count(kReceive, -1);
    *requestId = ready->requestId;
    // A claim reports its size with -5 and leaves at once, so a caller returning with a larger
    // buffer does not find it again.
    if (ready->claim) {
        *size = ready->claim;
        *result = -5;
        m_queue.erase(ready);
        return kDelivered;
    }
    const uint32_t needed = ready->huge ? ready->huge : static_cast<uint32_t>(ready->bytes.size());
    // A reply of 100 bytes against a *size of 64 puts 100 in *size and gives -5; a second call
    // with 100 passes this test. Both calls are counted.
    if (needed > *size) {
        // The reply stays first in line for the call with a larger buffer.
        *size = needed;
        *result = -5;
        return kDelivered;
    }
    if (ready->huge) {
        unsigned char* out = static_cast<unsigned char*>(buffer);
        for (uint32_t i = 0; i < needed; ++i) out[i] = static_cast<unsigned char>(i);
    } else if (needed) {
        std::memcpy(buffer, ready->bytes.data(), needed);
    }
    *size = needed;
    *result = ready->result;
    m_queue.erase(ready);
    return kDelivered;
}

void SimModel::Flood(uint64_t now) {
    if (!m_flood.claim && !m_flood.huge) return;
    // Adds a reply only when none is ready, so the queue does not grow while nobody receives, and
    // a ready real reply goes first. Delayed replies do not stop the flood.
    if (std::any_of(m_queue.begin(), m_queue.end(), [now](const Reply& r) { return r.readyAt <= now; })) return;
    Reply r;
    r.requestId = m_flood.nextId++;
    r.readyAt = now;
    r.claim = m_flood.claim;
    r.huge = m_flood.huge;
    r.result = static_cast<int32_t>(m_flood.huge);
    m_queue.push_back(std::move(r));
}

bool SimModel::FloodCommand(const std::vector<std::string>& w, std::string& reply) {
    // flood claim <n> | flood huge <n> | flood off
    int32_t v = 0;
    if (w.size() == 2 && EqualNoCase(w[1], "off")) {
        m_flood.claim = m_flood.huge = 0;
    } else if (w.size() == 3 && Int32Arg(w[2], v) && v > 0 && EqualNoCase(w[1], "claim")) {
        m_flood.claim = static_cast<uint32_t>(v);
        m_flood.huge = 0;
    } else if (w.size() == 3 && Int32Arg(w[2], v) && v > 0 && EqualNoCase(w[1], "huge")) {
        m_flood.huge = static_cast<uint32_t>(v);
        m_flood.claim = 0;
    } else {
        return Fail(reply, "usage: flood claim <n> | flood huge <n> | flood off");
    }
    reply = "ok";
    return true;
}

void SimModel::Cancel() {
    Count(kCancel, -1);
    // Kept as a count, so a cancel with no receive running meets the next TryReceive, and two
    // cancels end two receives.
    ++m_pendingCancels;
}

bool SimModel::NextCommand(const std::vector<std::string>& w, std::string& reply) {
    // next <op> <action> [value | hex bytes]
    Op op;
    // Receive and cancel take no scripts: neither goes through Accept or GetConnectInfo, so an
    // entry would never be used up.
    if (w.size() < 3 || !OpByName(w[1], op) || op == kReceive || op == kCancel)
        return Fail(reply, "usage: next connect|deviceid|status|send <action> ...");
    Script s;
    const std::string& action = w[2];
    // Wants exactly one value, converted by Int32Arg before the range check: 0xFFFFFFFF becomes
    // -1, which passes for refuse and fails for size.
    auto value = [&](int64_t low, int64_t high) {
        int32_t v;
        if (w.size() != 4 || !Int32Arg(w[3], v) || v < low || v > high) return false;
        s.value = v;
        return true;
    };
    if (EqualNoCase(action, "refuse")) {
        s.kind = Script::kRefuse;
        if (!value(INT32_MIN, INT32_MAX)) return Fail(reply, "usage: next <op> refuse <code>");
    } else if (EqualNoCase(action, "delay")) {
        s.kind = Script::kDelay;
        if (!value(0, 600000)) return Fail(reply, "usage: next <op> delay <ms>");
    } else if (op == kConnect) {
        if (EqualNoCase(action, "unterminated") && w.size() == 3)
            s.kind = Script::kUnterminated;
        else
            return Fail(reply, "connect takes refuse, delay or unterminated");
    } else if (EqualNoCase(action, "fail")) {
        s.kind = Script::kFail;
        if (!value(INT32_MIN, INT32_MAX)) return Fail(reply, "usage: next <op> fail <code>");
    } else if (EqualNoCase(action, "size")) {
        s.kind = Script::kSize;
        if (!value(0, kMaxScriptedBytes)) return Fail(reply, "usage: next <op> size <bytes>");
    } else if (EqualNoCase(action, "stall")) {
        s.kind = Script::kStall;
        if (!value(0, 600000)) return Fail(reply, "usage: next <op> stall <ms>");
    } else if (EqualNoCase(action, "huge")) {
        s.kind = Script::kHuge;
        if (!value(1, INT32_MAX)) return Fail(reply, "usage: next <op> huge <bytes>");
    } else if (EqualNoCase(action, "refuseandreply")) {
        s.kind = Script::kRefuseAndReply;
        int32_t code = 0, stall = 0;
        if (w.size() != 5 || !Int32Arg(w[3], code) || !Int32Arg(w[4], stall) || stall < 0 || stall > 600000)
            return Fail(reply, "usage: next <op> refuseandreply <code> <stall ms>");
        s.value = code;
        s.value2 = stall;
    } else if (EqualNoCase(action, "drop") && w.size() == 3) {
        s.kind = Script::kDrop;
    } else if (EqualNoCase(action, "reply")) {
        s.kind = Script::kReply;
        std::string hex;
        // The line was split at blanks, so the bytes are joined again for ParseHexBytes. With no
        // bytes given, the scripted reply is empty.
        for (size_t i = 3; i < w.size(); ++i) hex += w[i] + " ";
        if (!ParseHexBytes(hex, s.bytes)) return Fail(reply, "usage: next <op> reply <hex bytes>");
    } else {
        return Fail(reply, "unknown action '" + action + "'");
    }
    m_scripts[op].push_back(s);
    reply = "ok";
    return true;
}

// Builds a reply without a request, so the result need not fit the bytes. "push 7 2 hex 0a ff
// after 100" queues id 7, result 2 and two bytes, ready 100 ms from now. Nothing is queued when an
// option is bad.
bool SimModel::PushCommand(const std::vector<std::string>& w, uint64_t now, std::string& reply) {
    // push <id> <result> [hex <bytes...> | size <n> | claim <n>] [after <ms>]
    Reply r;
    int32_t id, result;
    if (w.size() < 3 || !Int32Arg(w[1], id) || !Int32Arg(w[2], result))
        return Fail(reply, "usage: push <id> <result> [hex <bytes>|size <n>|claim <n>|huge <n>] [after <ms>]");
    r.requestId = static_cast<uint32_t>(id);
    r.result = result;
    r.readyAt = now;
    size_t i = 3;
    while (i < w.size()) {
        const std::string& key = w[i];
        int32_t v = 0;
        if (EqualNoCase(key, "hex")) {
            std::string hex;
            // Takes words up to "after" or the end, so another option placed behind the bytes is
            // read as hex and refused. The loop leaves i on the next option, hence no i += 2.
            for (++i; i < w.size() && !EqualNoCase(w[i], "after"); ++i) hex += w[i] + " ";
            if (!ParseHexBytes(hex, r.bytes)) return Fail(reply, "bad hex bytes");
            continue;
        }
        if (i + 1 >= w.size() || !Int32Arg(w[i + 1], v) || v < 0) return Fail(reply, "bad value after " + key);
        if (EqualNoCase(key, "size")) {
            if (static_cast<uint32_t>(v) > kMaxScriptedBytes) return Fail(reply, "size too large");
            r.bytes.assign(static_cast<size_t>(v), 0);
            for (size_t k = 0; k < r.bytes.size(); ++k) r.bytes[k] = static_cast<uint8_t>(k);
        } else if (EqualNoCase(key, "claim")) {
            if (v == 0) return Fail(reply, "claim needs a size");
            // When TryReceive reads the reply, claim outranks huge and huge outranks stored bytes,
            // whatever order they were typed in.
            r.claim = static_cast<uint32_t>(v);
        } else if (EqualNoCase(key, "huge")) {
            if (v == 0) return Fail(reply, "huge needs a size");
            r.huge = static_cast<uint32_t>(v);
            r.bytes.clear();
        } else if (EqualNoCase(key, "after")) {
            r.readyAt = now + static_cast<uint64_t>(v);
        } else {
            return Fail(reply, "unknown push option '" + key + "'");
        }
        i += 2;
    }
    m_queue.push_back(std::move(r));
    reply = "ok";
    return true;
}

bool SimModel::Command(const std::string& line, uint64_t now, std::string& reply) {
    Words words = Split(line);
    const std::vector<std::string>& w = words.items;
    if (w.empty()) return Fail(reply, std::string("no command (commands: ") + kSimCommands + ")");
    const std::string& verb = w[0];
    if (EqualNoCase(verb, "ping")) {
        reply = "ok";
        return true;
    }
    if (EqualNoCase(verb, "count")) {
        Op op;
        if (w.size() < 2 || !OpByName(w[1], op)) return Fail(reply, "usage: count <op> [printer]");
        if (w.size() == 2) {
            reply = std::to_string(m_total.calls[op]);
            return true;
        }
        int printer = FindPrinterByName(words.Rest(2).c_str());
        if (printer < 0) return Fail(reply, "unknown printer");
        reply = std::to_string(m_perPrinter[printer].calls[op]);
        return true;
    }
    if (EqualNoCase(verb, "queue") && w.size() == 1) {
        reply = std::to_string(m_queue.size());
        return true;
    }
    if (EqualNoCase(verb, "next")) return NextCommand(w, reply);
    if (EqualNoCase(verb, "push")) {
        if (!PushCommand(w, now, reply)) return false;
        return true;
    }
    if (EqualNoCase(verb, "flood")) return FloodCommand(w, reply);
    if (EqualNoCase(verb, "forget") && w.size() == 2) {
        int32_t id;
        if (!Int32Arg(w[1], id)) return Fail(reply, "usage: forget <id>");
        size_t before = m_queue.size();
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                     [&](const Reply& r) { return r.requestId == static_cast<uint32_t>(id); }),
                      m_queue.end());
        if (m_queue.size() == before) return Fail(reply, "nothing queued for " + w[1]);
        reply = "ok";
        return true;
    }
    if (EqualNoCase(verb, "cancel") && w.size() == 1) {
        Cancel();
        reply = "ok";
        return true;
    }
    if (EqualNoCase(verb, "lastsend") || EqualNoCase(verb, "laststatus")) {
        int printer = FindPrinterByName(words.Rest(1).c_str());
        if (printer < 0) return Fail(reply, "unknown printer");
        const LastCall& last = EqualNoCase(verb, "lastsend") ? m_lastSend[printer] : m_lastStatus[printer];
        if (!last.any) return Fail(reply, "no call yet");
        // The parameter comes first, then for sends the full length and at most 256 bytes in hex:
        // parameter 5 with bytes 0a ff gives "5 2 0a ff".
        reply = std::to_string(last.parameter);
        if (EqualNoCase(verb, "lastsend")) {
            reply += " " + std::to_string(last.data.size());
            if (!last.data.empty()) reply += " " + Hex(last.data, 256);
        }
        return true;
    }
    if (EqualNoCase(verb, "set")) {
        int64_t v;
        if (w.size() != 3 || !ParseInt(w[2], v)) return Fail(reply, "usage: set <key> <value>");
        std::string why;
        // Changes the settings only: queue, scripts and counters stay, and new sizes reach
        // connection queries after the next Describe.
        if (!SetProviderValue(m_settings, w[1], v, why)) return Fail(reply, why);
        reply = "ok";
        return true;
    }
    if (EqualNoCase(verb, "printer") && w.size() >= 3) {
        // printer <address> <name...>: adds one more printer at run time.
        std::string why;
        if (!AddPrinter(m_settings, words.Rest(2), w[1], why)) return Fail(reply, why);
        // All three vectors must grow with the printer list, or the new printer's index would lie
        // past their end at its first request.
        m_perPrinter.emplace_back();
        m_lastSend.emplace_back();
        m_lastStatus.emplace_back();
        reply = "ok";
        return true;
    }
    if (EqualNoCase(verb, "printers") && w.size() == 1) {
        reply.clear();
        for (const SimPrinter& p : m_settings.printers) reply += (reply.empty() ? "" : "; ") + p.name + "=" + p.address;
        return true;
    }
    return Fail(reply, "unknown command '" + verb + "' (commands: " + kSimCommands + ")");
}

}  // namespace kqsim
