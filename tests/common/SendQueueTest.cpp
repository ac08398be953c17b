// The sender's queue: one line per destination, order kept within a line, a
// line that cannot take its front holding back only itself, and limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SendQueue.h"

using namespace kqsend;

namespace {

void* Block(const std::string& text) {
    void* b = std::malloc(text.size() ? text.size() : 1);
    if (text.size()) std::memcpy(b, text.data(), text.size());
    return b;
}

struct Queue {
    explicit Queue(Limits limits = kDestinationLimits) : q(limits) {}
    SendQueue q;
    uint64_t now = 1000;

    SendQueue::Admit Add(const char* name, const std::string& text) {
        void* b = Block(text);
        SendQueue::Admit r = q.Add(name, b, uint32_t(text.size()));
        if (r == SendQueue::NO_MEMORY) std::free(b);
        return r;
    }
    // Runs attempts until none is due; names in `full` cannot take theirs.
    // Returns "name:text" of every delivered message, in delivery order.
    std::vector<std::string> Deliver(const std::vector<std::string>& full = {}) {
        std::vector<std::string> out;
        Attempt a;
        uint64_t wake = 0;
        while (q.Begin(now, &a, &wake)) {
            bool blocked = false;
            for (const std::string& f : full) blocked |= f == a.name;
            if (blocked) {
                q.Retry(a, 0, now, false);
                continue;
            }
            Message m;
            q.Finish(a, 0, &m);
            out.push_back(std::string(m.name) + ":" + std::string(static_cast<char*>(m.bytes), m.length));
            std::free(m.bytes);
        }
        return out;
    }
    std::vector<std::string> Refused() {
        std::vector<std::string> out;
        Message m;
        while (q.TakeRefused(&m)) {
            out.push_back(std::string(m.name) + ":" + std::string(static_cast<char*>(m.bytes), m.length));
            std::free(m.bytes);
            std::free(m.ownedName);
        }
        return out;
    }
};

using Texts = std::vector<std::string>;

TEST(SendQueue, OneQueueOrderWhileEveryoneTakes) {
    Queue t;
    t.Add("A", "1");
    t.Add("B", "2");
    t.Add("A", "3");
    t.Add("C", "4");
    EXPECT_EQ(Texts({"A:1", "B:2", "A:3", "C:4"}), t.Deliver());
    EXPECT_TRUE(t.q.Empty());
}

TEST(SendQueue, ALineThatCannotTakeHoldsBackOnlyItself) {
    Queue t;
    t.Add("Full", "1");
    t.Add("B", "2");
    t.Add("Full", "3");
    t.Add("B", "4");
    EXPECT_EQ(Texts({"B:2", "B:4"}), t.Deliver({"Full"}));
    EXPECT_EQ(2u, t.q.Queued());

    // Not due again before the retry interval, and the wake time says when.
    Attempt a;
    uint64_t wake = 0;
    t.now += kRetryMs - 1;
    EXPECT_FALSE(t.q.Begin(t.now, &a, &wake));
    EXPECT_EQ(t.now + 1, wake);
    t.now += 1;
    t.Add("B", "5");
    // A line being retried goes after the fresh ones; once it takes again
    // it goes out in its own order.
    EXPECT_EQ(Texts({"B:5", "Full:1", "Full:3"}), t.Deliver());
}

TEST(SendQueue, ALineInFlightIsNotOfferedTwice) {
    Queue t;
    t.Add("A", "1");
    t.Add("A", "2");
    t.Add("B", "3");
    Attempt first, second;
    uint64_t wake = 0;
    ASSERT_TRUE(t.q.Begin(t.now, &first, &wake));
    EXPECT_STREQ("A", first.name);
    ASSERT_TRUE(t.q.Begin(t.now, &second, &wake));
    EXPECT_STREQ("B", second.name);
    Attempt none;
    EXPECT_FALSE(t.q.Begin(t.now, &none, &wake));
    EXPECT_EQ(0u, wake);  // nothing is waiting for a time; both lines are in flight
    // The line's front stays put while it is in flight, whatever is added.
    t.Add("A", "4");
    EXPECT_EQ(0, std::memcmp(first.bytes, "1", 1));
    Message m;
    t.q.Finish(first, 4096, &m);
    std::free(m.bytes);
    t.q.Finish(second, 0, &m);
    std::free(m.bytes);
    ASSERT_TRUE(t.q.Begin(t.now, &first, &wake));
    EXPECT_EQ(4096u, first.viewHint);  // what the last open of A saw
    EXPECT_EQ(0, std::memcmp(first.bytes, "2", 1));
    // A line whose lock was held stays suspect for a while, even after it
    // took a message, so that it is never waited for again soon.
    EXPECT_FALSE(first.suspect);
    t.q.Retry(first, 4096, t.now, true);
    t.now += kRetryMs;
    ASSERT_TRUE(t.q.Begin(t.now, &first, &wake));
    EXPECT_TRUE(first.suspect);
    t.q.Finish(first, 4096, &m);
    std::free(m.bytes);
    t.Add("A", "5");
    ASSERT_TRUE(t.q.Begin(t.now, &first, &wake));
    EXPECT_TRUE(first.suspect);
    t.q.Retry(first, 4096, t.now, false);
    t.now += kSuspectMs;
    ASSERT_TRUE(t.q.Begin(t.now, &first, &wake));
    EXPECT_FALSE(first.suspect);
    t.q.Clear();
}

TEST(SendQueue, LimitsPerDestinationRefuseTheNewest) {
    struct Case {
        const char* what;
        Limits limits;
        std::vector<std::string> adds;  // all to "S"
        size_t queued;                  // the first ones are kept
    } cases[] = {
        {"messages", {3, 1000}, {"a", "b", "c", "d", "e"}, 3},
        {"bytes", {100, 10}, {"1234", "5678", "90", "x"}, 3},
        {"one message larger than the byte limit, alone", {100, 4}, {"123456", "7"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Queue t(c.limits);
        Texts refused;
        for (size_t i = 0; i < c.adds.size(); ++i) {
            SendQueue::Admit r = t.Add("S", c.adds[i]);
            EXPECT_EQ(i < c.queued ? SendQueue::QUEUED : SendQueue::REFUSED, r) << i;
            if (i >= c.queued) refused.push_back("S:" + c.adds[i]);
        }
        // Another destination is not affected by that one's backlog.
        EXPECT_EQ(SendQueue::QUEUED, t.Add("T", "ok"));
        EXPECT_EQ(refused, t.Refused());
        EXPECT_EQ(c.queued + 1, t.q.Queued());
        t.Deliver({"S"});
        t.now += kRetryMs;
        // Once its backlog is gone it takes messages again.
        EXPECT_EQ(c.queued, t.Deliver().size());
        EXPECT_EQ(SendQueue::QUEUED, t.Add("S", "again"));
        t.q.Clear();
        EXPECT_TRUE(t.q.Empty());
    }
}

TEST(SendQueue, IdleDestinationsAreForgottenBeyondTheKeptNumber) {
    Queue t;
    const unsigned n = kIdleKept + 10;
    for (unsigned i = 0; i < n; ++i) t.Add(("D" + std::to_string(i)).c_str(), "x");
    t.Add("Busy", "held");
    EXPECT_EQ(n, t.Deliver({"Busy"}).size());
    EXPECT_EQ(n + 1, t.q.Lines());
    t.q.Trim();
    // Every idle one beyond the kept number goes, the one with a message stays.
    EXPECT_EQ(kIdleKept + 1, t.q.Lines());
    t.now += kRetryMs;
    EXPECT_EQ(Texts({"Busy:held"}), t.Deliver());
}

}  // namespace

// The queue's own bookkeeping is asserted in the builds the tests run: an
// attempt finished twice is a fault of the sender, stopped where it happens.
TEST(SendQueueInvariants, AnAttemptFinishedTwiceStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Queue t;
    ASSERT_EQ(t.Add("A", "one"), SendQueue::QUEUED);
    ASSERT_EQ(t.Add("A", "two"), SendQueue::QUEUED);
    Attempt a;
    uint64_t wake = 0;
    ASSERT_TRUE(t.q.Begin(t.now, &a, &wake));
    Message m;
    t.q.Finish(a, 0, &m);
    std::free(m.bytes);
    EXPECT_DEATH(t.q.Finish(a, 0, &m), "invariant broken");
}
