// What the provider reply thread does with replies the provider gets wrong:
// one too large for the buffer offered (-5), or a -6 the device did not ask
// for. Decisions only; no system calls.
#pragma once
#include <cstdint>

namespace kqdev {

// Replies up to this size are fetched and passed on to the module.
constexpr uint32_t kMaxReplyBytes = 16u * 1024u * 1024u;
// Larger ones up to this are fetched only to take them out of the
// provider's queue, where they would hold back every reply behind them;
// their request is answered as failed. Larger still cannot be fetched at
// all in a 32-bit host: the request is answered as failed and the provider
// asked again after a pause, for as long as it keeps the reply.
constexpr uint32_t kMaxDiscardBytes = 64u * 1024u * 1024u;

// The trace of a provider that keeps answering wrongly: this many lines at
// once, then one every so many milliseconds, with the count of those held
// back.
constexpr unsigned kFaultLineBurst = 20;
constexpr uint32_t kFaultLineEveryMs = 10000;

enum class Fetch {
    Keep,     // fetch and pass on
    Discard,  // fetch and throw away
    Leave,    // do not fetch
};
Fetch ForClaim(uint32_t claimed);

// Request ids answered as failed while their reply may come again: once
// answered, a request is answered no more, however often the provider
// offers its reply. Holds the few most recent.
class CAnsweredOnce {
public:
    // True when id was answered already; remembers it otherwise.
    bool AnswerOnce(uint32_t id);
    // True when id was answered already, and forgets it: its reply is out.
    bool Take(uint32_t id);

private:
    static constexpr unsigned kKept = 8;
    uint32_t m_ids[kKept] = {};
    bool m_used[kKept] = {};
    unsigned m_next = 0;
};

}  // namespace kqdev
