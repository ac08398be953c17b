// The sender's queue under arbitrary scripts of adds, attempts (finished,
// retried as full or busy, several in flight), time passing, trims and
// failed allocations, with small limits of every kind.
//
// A model keeps each destination's messages in order. Every message is
// accounted for exactly once: handed to an attempt and finished in its
// line's order, refused (the new one, or the newest of some line, never a
// front in flight), or left queued. The counts stay within the limits, an
// idle queue always says when to wake while lines wait, and at the end
// every queued message goes out in order.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "SendQueue.h"

using namespace kq::sendq;

namespace {

constexpr int kMaxOps = 3000;
constexpr unsigned kNames = 6;
constexpr unsigned kMaxInFlight = 3;

struct Sent {
    uint32_t id;
    uint32_t length;
};

struct Model {
    std::map<std::string, std::deque<Sent>> lines;
    // Since when each line with messages has waited without a delivery: its
    // first message, or its last message handed out.
    std::map<std::string, uint64_t> waitingSince;
    uint32_t queued = 0;
    uint64_t bytes = 0;
};

uint32_t IdOf(const void* bytes) {
    uint32_t id;
    std::memcpy(&id, bytes, 4);
    return id;
}

std::string NameOf(unsigned i) { return "D" + std::to_string(i % kNames); }

// Takes every refused message and checks it against the model: the message
// just added, or the newest of another line that has waited at least
// kStaleMs without a delivery.
void TakeRefusals(SendQueue& q, Model& m, uint32_t justAdded, const std::string& adding, uint64_t now,
                  bool* newRefused) {
    Message r;
    while (q.TakeRefused(&r)) {
        FUZZ_CHECK(r.ownedName && r.name == r.ownedName.get());
        uint32_t id = IdOf(r.bytes.Data());
        if (id == justAdded) {
            *newRefused = true;
        } else {
            std::deque<Sent>& line = m.lines[r.name];
            FUZZ_CHECK(!line.empty() && line.back().id == id && line.back().length == r.bytes.Size());
            FUZZ_CHECK(adding != r.name && now >= m.waitingSince[r.name] + kStaleMs);
            line.pop_back();
            --m.queued;
            m.bytes -= r.bytes.Size();
        }
    }
}

struct InFlight {
    Attempt a;
    std::string name;
};

void Finish(SendQueue& q, Model& m, const InFlight& f, bool delivered, uint64_t now) {
    Message out;
    q.Finish(f.a, 64, delivered, now, &out);
    FUZZ_CHECK(!out.ownedName && f.name == out.name);
    std::deque<Sent>& line = m.lines[f.name];
    FUZZ_CHECK(!line.empty() && line.front().id == IdOf(out.bytes.Data()) && line.front().length == out.bytes.Size());
    line.pop_front();
    --m.queued;
    m.bytes -= out.bytes.Size();
    m.waitingSince[f.name] = now;
}

void CheckCounts(const SendQueue& q, const Model& m, const Limits& total) {
    FUZZ_CHECK(q.Queued() == m.queued && q.QueuedBytes() == m.bytes);
    FUZZ_CHECK(m.queued <= total.messages);
    FUZZ_CHECK(m.bytes <= total.bytes || m.queued <= 1 || total.messages == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const Limits perLine{1u + in.U8() % 8, 8u + in.U8()};
    const Limits fresh{1u + in.U8() % 8, 8u + in.U8()};
    const Limits total{1u + in.U8() % 24, 16u + in.U16() % 600};
    SendQueue q(perLine);
    q.SetNewLimits(fresh);
    q.SetTotalLimits(total);
    Model m;
    std::vector<InFlight> flying;
    uint64_t now = 1000000;
    uint32_t nextId = 1;

    for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
        uint8_t code = in.U8();
        switch (code % 8) {
        case 0:
        case 1: {  // add
            std::string name = NameOf(in.U8());
            uint32_t length = 4 + in.U8() % 48;
            kq::Buffer bytes;
            FUZZ_CHECK(bytes.Allocate(length));
            uint32_t id = nextId++;
            std::memset(bytes.Data(), 0, length);
            std::memcpy(bytes.Data(), &id, 4);
            if (code & 0x80) q.FailAllocationForTest(in.U8() % 4);
            SendQueue::Admit r = q.Add(name.c_str(), std::move(bytes), now);
            q.FailAllocationForTest(-1);
            bool newRefused = false;
            TakeRefusals(q, m, id, name, now, &newRefused);
            FUZZ_CHECK(newRefused == (r == SendQueue::REFUSED));
            if (r == SendQueue::QUEUED) {
                if (m.lines[name].empty()) m.waitingSince[name] = now;
                m.lines[name].push_back(Sent{id, length});
                ++m.queued;
                m.bytes += length;
                FUZZ_CHECK(m.lines[name].size() <= (perLine.messages > fresh.messages ? perLine.messages : fresh.messages));
            }
            break;
        }
        case 2:
        case 3: {  // begin an attempt
            if (flying.size() >= kMaxInFlight) break;
            Attempt a;
            uint64_t wake = 0;
            if (q.Begin(now, &a, &wake)) {
                for (const InFlight& f : flying) FUZZ_CHECK(f.name != a.name);
                std::deque<Sent>& line = m.lines[a.name];
                FUZZ_CHECK(!line.empty() && line.front().id == IdOf(a.bytes) && line.front().length == a.length);
                flying.push_back(InFlight{a, a.name});
            } else {
                FUZZ_CHECK(wake == 0 || wake > now);
                if (wake == 0) {
                    // Nothing waits for a time: every line with messages is in flight.
                    size_t waiting = 0;
                    for (const auto& l : m.lines) waiting += !l.second.empty();
                    FUZZ_CHECK(waiting == flying.size());
                }
            }
            break;
        }
        case 4: {  // end an attempt
            if (flying.empty()) break;
            size_t i = in.U8() % flying.size();
            InFlight f = flying[i];
            flying.erase(flying.begin() + static_cast<long>(i));
            uint8_t how = in.U8() % 4;
            if (how < 2)
                Finish(q, m, f, how == 0, now);
            else
                q.Retry(f.a, 64, now, how == 3);
            break;
        }
        case 5:  // time passes
            now += in.U8() % 2 ? in.U8() : uint64_t(in.U16()) % 12000;
            break;
        case 6:
            q.Trim();
            break;
        case 7: {  // a refused message that is taken later must still be right
            bool none = false;
            TakeRefusals(q, m, 0, std::string(), now, &none);
            break;
        }
        }
        CheckCounts(q, m, total);
    }

    // Everything still queued goes out, in order, within bounded steps.
    for (const InFlight& f : flying) Finish(q, m, f, true, now);
    flying.clear();
    for (int step = 0; step < 100000 && m.queued; ++step) {
        Attempt a;
        uint64_t wake = 0;
        if (!q.Begin(now, &a, &wake)) {
            FUZZ_CHECK(wake > now);
            now = wake;
            continue;
        }
        Finish(q, m, InFlight{a, a.name}, true, now);
    }
    FUZZ_CHECK(m.queued == 0 && q.Empty());
    q.Trim();
    FUZZ_CHECK(q.Lines() <= kIdleKept);
    return 0;
}
