/*
 * Sends a mix of requests to the device and checks that each gets the answers it should, once and
 * with the right content. Post enters a request in m_pending under its packet id and sends it;
 * Handler finds the entry for an incoming answer, checks it and removes it when complete. Mix
 * limits the requests in flight, a burst does not wait at all, and Settle clears away what the
 * bursts left unanswered. The commands and the handler share the map and the counters under
 * m_lock, and m_changed tells a waiting command of progress.
 */
#include "SoakClient.h"

#include "BenchOptions.h"
#include "CCommunicator.h"
#include "ChildProcess.h"
#include "SoakMix.h"
#include "TermServ.h"
#include "eKQModule.h"
#include "Lock.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// The limit for one wait, not for a whole command: each step of Mix gets the full time again.
const DWORD kAnswerWaitMs = 60000;
const int kSettleKind = 5;  // "status A" of the mix

class SoakClient {
public:
    SoakClient() {
        char name[32];
        // The process id keeps the names of several clients apart.
        std::snprintf(name, sizeof name, "KS%lu", GetCurrentProcessId());
        m_name = name;
        // All members are constructed before this body runs, so Entry finds the lock and the map
        // ready even if it is called at once.
        m_createResult = m_comm.Create(name, 8192, SCOPE_GLOBAL, &SoakClient::Entry, this);
    }
    // Closes the communicator while the members used by Handler still exist.
    ~SoakClient() { m_comm.Close(false); }
    SoakClient(const SoakClient&) = delete;
    SoakClient& operator=(const SoakClient&) = delete;

    bool Ok() const { return m_createResult == COMM_OK; }
    const std::string& Name() const { return m_name; }

    std::string Command(const std::string& line) {
        unsigned long n = 0, window = 0;
        // A window of 0 becomes 1, because no count is below 0 and Mix would never send.
        if (std::sscanf(line.c_str(), "mix %lu %lu", &n, &window) == 2) return Mix(n, window ? window : 1);
        if (std::sscanf(line.c_str(), "burst %lu", &n) == 1) {
            for (unsigned long i = 0; i < n; ++i) Post(true);
            return "sent " + std::to_string(n);
        }
        if (line == "settle") return Settle();
        if (line == "report") return Report();
        return "error unknown command " + line;
    }

private:
    // Response and notification may come in either order. An entry is complete with the response
    // and, where the request asks for one, the notification.
    struct Pending {
        MixRequest request;
        bool burst = false;
        bool response = false;
        bool notification = false;
    };

    static int Entry(int kind, void* record, void* context) {
        return static_cast<SoakClient*>(context)->Handler(kind, record);
    }

    // Called with the lock held. Every error is counted, but only the first ten texts are kept,
    // which bounds the report.
    void Error(const std::string& text) {
        ++m_errors;
        if (m_errorTexts.size() < 10) m_errorTexts.push_back(text);
    }

    int Handler(int kind, void* record) {
        if (kind != KIND_RECEIVED) return HANDLER_LEFT_IT;
        const ReceivedMessage* m = static_cast<const ReceivedMessage*>(record);
        {
            auto held = m_lock.Lock();
            auto it = m_pending.find(m->packetId);
            // Completed entries are erased, so a repeated answer to a finished request ends up
            // here as well.
            if (it == m_pending.end()) {
                Error("answer (type " + std::to_string(m->type) + ", " + std::to_string(m->dataLength) +
                      " bytes) to packet " + std::to_string(m->packetId) + ", which has none outstanding");
            } else {
                Pending& p = it->second;
                std::string wrong;
                if (m->type == ekq::MSG_NOTIFICATION) {
                    if (!p.request.notification || p.notification)
                        wrong = std::string(p.request.label) + ": notification not expected";
                    else
                        wrong = CheckNotification(p.request, m->type, m->data, m->dataLength);
                    // Set even when the content was wrong: the error is recorded, and the entry
                    // can still complete instead of blocking the window.
                    p.notification = true;
                } else {
                    if (p.response)
                        wrong = std::string(p.request.label) + ": second response";
                    else
                        wrong = CheckResponse(p.request, m->type, m->data, m->dataLength);
                    p.response = true;
                    // A send that failed at once gets no notification.
                    ekq::Answer a = ekq::DecodeAnswer(m->type, m->data, m->dataLength);
                    // Without this the entry would wait for a notification that does not come, and
                    // Mix would time out.
                    if (p.request.notification && !ekq::Succeeded(a.returnCode)) p.notification = true;
                }
                if (!wrong.empty()) Error(wrong + " (packet " + std::to_string(m->packetId) + ")");
                if (p.response && (!p.request.notification || p.notification)) {
                    // Mirrors Post, which counts only requests outside a burst. It has to come
                    // before the erase, which destroys p.
                    if (!p.burst) --m_outstanding;
                    m_pending.erase(it);
                    ++m_answered;
                }
            }
        }
        // The lock has been released by now, so a woken command can take it at once.
        m_changed.WakeAll();
        return HANDLER_TOOK_IT;
    }

    // kind -1: the next request of the mix.
    uint32_t Post(bool burst, int kind = -1) {
        uint32_t packet;
        std::vector<unsigned char> data;
        {
            // The entry is made before the send, because the answer can arrive before Send
            // returns. The data is copied out, since Handler may erase the entry as soon as the
            // lock is free.
            auto held = m_lock.Lock();
            packet = ++m_packet;
            Pending p;
            // Only a request of the mix advances m_next, so a settling request does not shift the
            // sequence.
            p.request = MixEntry(kind < 0 ? m_next++ : static_cast<unsigned>(kind), packet);
            p.burst = burst;
            data = p.request.data;
            m_pending.emplace(packet, std::move(p));
            if (!burst) ++m_outstanding;
            ++m_sent;
        }
        // Sent without the lock, so Handler can work on other answers meanwhile.
        if (m_comm.Send(ekq::MSG_REQUEST, packet, ekq::kDeviceName, data.data(), static_cast<uint32_t>(data.size())) !=
            0) {
            auto held = m_lock.Lock();
            Error("request could not be queued");
        }
        return packet;
    }

    std::string Mix(unsigned long n, unsigned long window) {
        for (unsigned long i = 0; i < n; ++i) {
            {
                auto held = m_lock.Lock();
                // With a window of 4 this waits until at most 3 are outstanding, and the next Post
                // makes it 4. The lock is dropped before Post, which takes it itself.
                if (!m_changed.WaitUntil(held, kAnswerWaitMs, [&] { return m_outstanding < window; }))
                    return Missing("window never opened");
            }
            Post(false);
        }
        auto held = m_lock.Lock();
        if (!m_changed.WaitUntil(held, kAnswerWaitMs, [&] { return m_outstanding == 0; }))
            return Missing("requests unanswered");
        return "mixed " + std::to_string(n);
    }

    // Called with the lock held.
    std::string Missing(const char* what) {
        std::string text = std::string(what) + ":";
        // At most five requests are named, without those of a burst, which may rightly stay
        // unanswered.
        unsigned shown = 0;
        for (const auto& p : m_pending)
            if (!p.second.burst && shown++ < 5) text += " " + std::string(p.second.request.label) + "#" + std::to_string(p.first);
        Error(text);
        return "error " + text;
    }

    std::string Settle() {
        // A status request: its answer comes through the provider and the
        // reply thread, the last leg of every other kind of answer too.
        uint32_t marker = Post(false, kSettleKind);
        auto held = m_lock.Lock();
        // Waits for this one packet and not for a count, as burst requests are not part of
        // m_outstanding.
        if (!m_changed.WaitUntil(held, kAnswerWaitMs, [&] { return m_pending.find(marker) == m_pending.end(); }))
            return Missing("the settling request was not answered");
        // Everything sent before the marker has been answered or dropped by now:
        // the device works its requests and their replies off in order.
        unsigned dropped = 0;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.burst) {
                ++dropped;
                // erase gives the next entry, so the loop goes on without touching the removed
                // one.
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        m_dropped += dropped;
        return "settled " + std::to_string(dropped);
    }

    std::string Report() {
        auto held = m_lock.Lock();
        // The counts are sent, answered, dropped and errors. Once all is settled the first equals
        // the next two together, for example 100 = 90 + 10. The closing "end" marks where the
        // variable number of error lines stops.
        std::string out = "report " + std::to_string(m_sent) + " " + std::to_string(m_answered) + " " +
                          std::to_string(m_dropped) + " " + std::to_string(m_errors);
        for (const std::string& e : m_errorTexts) out += "\nerror: " + e;
        return out + "\nend";
    }

    std::string m_name;
    CCommunicator m_comm;
    int m_createResult = -1;
    kq::CLock m_lock;
    kq::CCondition m_changed;
    std::map<uint32_t, Pending> m_pending;
    uint32_t m_packet = 0;
    unsigned m_next = 0;
    unsigned long m_outstanding = 0;
    unsigned long m_sent = 0, m_answered = 0, m_dropped = 0, m_errors = 0;
    std::vector<std::string> m_errorTexts;
};

}  // namespace

int RunSoakClient() {
    SoakClient client;
    if (!client.Ok()) {
        Reply("error communicator not created");
        return kExitFailed;
    }
    Reply("ready " + client.Name());
    ServeLines([&](const std::string& line) { return client.Command(line); });
    return kExitOk;
}

}  // namespace kqbench
