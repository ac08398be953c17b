// The sender's queue: one line per destination, order kept within a line,
// lines served in turn, back-off and the attempt budget for lines that
// cannot take their front, and the limits per destination and in total.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SendQueue.h"

using namespace kq::sendq;

namespace {

kq::Buffer Block(const std::string& text) {
    kq::Buffer b;
    if (b.Allocate(text.size()) && text.size()) std::memcpy(b.Data(), text.data(), text.size());
    return b;
}

std::string TextOf(const kq::Buffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

using Texts = std::vector<std::string>;

// "name:text" items grouped by name, each name's in their order.
Texts SortedByLine(Texts texts) {
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find(':')) < b.substr(0, b.find(':'));
    });
    return texts;
}

struct Queue {
    explicit Queue(Limits limits = kDestinationLimits) : q(limits) {}
    SendQueue q;
    uint64_t now = 1000000;

    SendQueue::Admit Add(const char* name, const std::string& text) {
        return q.Add(name, Block(text), now);
    }
    void Done(const Attempt& a, std::vector<std::string>* out = nullptr) {
        Message m;
        q.Finish(a, 0, true, now, &m);
        if (out) out->push_back(std::string(m.name) + ":" + TextOf(m.bytes));
    }
    // Runs attempts until none is due; names in `full` cannot take theirs.
    // Returns "name:text" of every delivered message, in delivery order.
    Texts Deliver(const std::set<std::string>& full = {}) {
        Texts out;
        Attempt a;
        uint64_t wake = 0;
        while (q.Begin(now, &a, &wake)) {
            if (full.count(a.name))
                q.Retry(a, 0, now, false);
            else
                Done(a, &out);
        }
        return out;
    }
    Texts Refused() {
        Texts out;
        Message m;
        while (q.TakeRefused(&m)) {
            out.push_back(std::string(m.name) + ":" + TextOf(m.bytes));
        }
        return out;
    }
};

TEST(SendQueue, DueLinesAreServedInTurnEachInItsOwnOrder) {
    Queue t;
    // A backlog queued first costs the others one attempt a round, no more.
    for (int i = 1; i <= 4; ++i) t.Add("A", "a" + std::to_string(i));
    t.Add("B", "b1");
    t.Add("C", "c1");
    t.Add("B", "b2");
    EXPECT_EQ(Texts({"A:a1", "B:b1", "C:c1", "A:a2", "B:b2", "A:a3", "A:a4"}), t.Deliver());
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
    EXPECT_EQ(Texts({"B:5", "Full:1", "Full:3"}), SortedByLine(t.Deliver()));
}

// Lines being retried and lines whose front has not failed take turns; and a
// line that keeps failing is looked at cheaply before it is tried in full.
TEST(SendQueue, RetriesTakeTurnsAndAreLookedAtBeforeTheyAreTried) {
    Queue t;
    for (const char* n : {"R1", "R2", "R3"}) t.Add(n, "r");
    t.Deliver({"R1", "R2", "R3"});
    t.now += kRetryMs;
    for (const char* n : {"F1", "F2", "F3"}) t.Add(n, "f");
    Texts order;
    Attempt a;
    uint64_t wake = 0;
    while (t.q.Begin(t.now, &a, &wake)) {
        order.push_back(a.name);
        t.Done(a);
    }
    ASSERT_EQ(6u, order.size());
    for (size_t i = 1; i < order.size(); ++i) EXPECT_NE(order[i][0], order[i - 1][0]) << "no turns at " << i;

    struct Case {
        bool busy;
        std::vector<Probe> probes;  // of the attempts in a row, the first one fresh
    } cases[] = {
        {false, {Probe::None, Probe::None, Probe::None, Probe::None, Probe::None, Probe::Event, Probe::Event,
                 Probe::Event, Probe::None, Probe::Event}},
        {true, {Probe::None, Probe::Lock, Probe::Lock, Probe::Lock, Probe::Lock, Probe::Lock}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy ? "busy" : "full");
        t.Add("S", "s");
        for (size_t i = 0; i < c.probes.size(); ++i) {
            ASSERT_TRUE(t.q.Begin(t.now, &a, &wake)) << i;
            EXPECT_EQ(c.probes[i], a.probe) << i;
            t.q.Retry(a, 0, t.now, c.busy);
            ASSERT_FALSE(t.q.Begin(t.now, &a, &wake));
            t.now = wake + 1000;
        }
        // Once it takes a message, its next front is tried in full again.
        ASSERT_TRUE(t.q.Begin(t.now, &a, &wake));
        t.Done(a);
        t.Add("S", "s");
        ASSERT_TRUE(t.q.Begin(t.now, &a, &wake));
        EXPECT_EQ(Probe::None, a.probe);
        t.Done(a);
        t.now += kSuspectMs;
    }
}

// From 20 ms, doubling to the cap while the line keeps failing, back to
// 20 ms once it takes a message.
TEST(SendQueue, BackOffDoublesToTheCapAndStartsAgainAfterADelivery) {
    Queue t;
    t.Add("S", "1");
    t.Add("S", "2");
    std::vector<uint64_t> pauses;
    Attempt a;
    uint64_t wake = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(t.q.Begin(t.now, &a, &wake));
        t.q.Retry(a, 0, t.now, false);
        ASSERT_FALSE(t.q.Begin(t.now, &a, &wake));
        pauses.push_back(wake - t.now);
        t.now = wake + 1000;  // past any wait for the budget
    }
    EXPECT_EQ(std::vector<uint64_t>({20, 40, 80, 160, 320, 640, 1280, 2000, 2000, 2000}), pauses);
    ASSERT_TRUE(t.q.Begin(t.now, &a, &wake));
    t.Done(a);
    ASSERT_TRUE(t.q.Begin(t.now, &a, &wake));
    t.q.Retry(a, 0, t.now, false);
    ASSERT_FALSE(t.q.Begin(t.now, &a, &wake));
    EXPECT_EQ(uint64_t(kRetryMs), wake - t.now);
    t.q.Clear();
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
    t.q.Finish(first, 4096, true, t.now, &m);
    t.q.Finish(second, 0, true, t.now, &m);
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
    t.q.Finish(first, 4096, true, t.now, &m);
    t.Add("A", "5");
    ASSERT_TRUE(t.q.Begin(t.now, &first, &wake));
    EXPECT_TRUE(first.suspect);
    t.q.Retry(first, 4096, t.now, false);
    t.now += kSuspectMs;
    ASSERT_TRUE(t.q.Begin(t.now, &first, &wake));
    EXPECT_FALSE(first.suspect);
    t.q.Clear();
}

// The sender's loop over simulated time: `stuck` lines never take their
// message, one healthy line gets a message every 10 ms. Attempts on the stuck
// lines stay within the budget, the healthy line never waits for them, and
// a stuck line that starts taking again is served within its revisit time.
TEST(SendQueue, StuckLinesCostABoundedNumberOfAttempts) {
    struct Case {
        unsigned stuck;
        double mostPerSecond;  // attempts on the stuck lines, steady state
        uint64_t servedWithinMs;
    } cases[] = {
        {1, 1.0, kMaxBackoffMs + 500},
        {100, 100.0 / (kMaxBackoffMs / 1000.0) + 1, kMaxBackoffMs + 500},
        {1000, kStuckAttemptsPerSecond + 1.0, 1000 * 1000 / kStuckAttemptsPerSecond + kMaxBackoffMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        Queue t;
        for (unsigned i = 0; i < c.stuck; ++i) t.Add(("S" + std::to_string(i)).c_str(), "x");
        const uint64_t start = t.now, settled = start + 20000, end = settled + 60000;
        uint64_t stuckAttempts = 0, healthyWaitMost = 0, nextHealthy = start, queuedAt = 0;
        bool healthyQueued = false;
        std::string recovered;  // the stuck line that takes again
        uint64_t recoveredAt = 0, servedAt = 0;
        while (t.now < end && !servedAt) {
            if (t.now >= nextHealthy && !healthyQueued) {
                t.Add("Healthy", "h");
                healthyQueued = true;
                queuedAt = t.now;
                nextHealthy = t.now + 10;
            }
            if (recovered.empty() && t.now >= end - 30000) {
                recovered = "S" + std::to_string(c.stuck / 2);
                recoveredAt = t.now;
            }
            Attempt a;
            uint64_t wake = 0;
            if (t.q.Begin(t.now, &a, &wake)) {
                if (std::string(a.name) == "Healthy") {
                    if (t.now >= settled) healthyWaitMost = std::max(healthyWaitMost, t.now - queuedAt);
                    healthyQueued = false;
                    t.Done(a);
                } else if (a.name == recovered) {
                    servedAt = t.now;
                    t.Done(a);
                } else {
                    if (t.now >= settled && recovered.empty()) ++stuckAttempts;
                    t.q.Retry(a, 0, t.now, false);
                }
                t.now += 1;  // an attempt takes a while
                continue;
            }
            uint64_t next = healthyQueued ? wake : std::min(wake ? wake : nextHealthy, nextHealthy);
            t.now = std::max(t.now + 1, next);
        }
        double seconds = double(recoveredAt - settled) / 1000.0;
        EXPECT_LE(double(stuckAttempts) / seconds, c.mostPerSecond);
        // Retries take turns with it: one attempt of another line at most.
        EXPECT_LE(healthyWaitMost, 2u) << "the healthy line waited for the stuck ones";
        ASSERT_NE(0u, servedAt) << "the line that takes again was not served";
        EXPECT_LE(servedAt - recoveredAt, c.servedWithinMs);
        t.q.Clear();
    }
}

TEST(SendQueue, LimitsPerDestinationRefuseTheNewest) {
    struct Case {
        const char* what;
        Limits limits;
        bool delivered;                 // "S" took a message before
        std::vector<std::string> adds;  // all to "S"
        size_t queued;                  // the first ones are kept
    } cases[] = {
        {"messages", {3, 1000}, true, {"a", "b", "c", "d", "e"}, 3},
        {"bytes", {100, 10}, true, {"1234", "5678", "90", "x"}, 3},
        {"one message larger than the byte limit, alone", {100, 4}, true, {"123456", "7"}, 1},
        {"a new destination has the small limits", {3, 1000}, false,
         std::vector<std::string>(kNewDestinationLimits.messages + 2, "n"), kNewDestinationLimits.messages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Queue t(c.limits);
        if (c.delivered) {
            t.Add("S", "first");
            t.Deliver();
        }
        t.q.SetLimits(c.delivered ? c.limits : kDestinationLimits);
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

// Past the total, the newest messages of the lines that have waited longest
// without a delivery (at least kStaleMs) make room; a line that is stale
// itself, or finds none staler, has its own new message refused.
TEST(SendQueue, PastTheTotalTheStalestLinesGiveUpTheirNewest) {
    Queue t;
    t.q.SetTotalLimits(Limits{6, 1000});
    for (const char* m : {"o1", "o2", "o3"}) t.Add("Old", m);
    t.now += 1000;
    for (const char* m : {"y1", "y2"}) t.Add("Younger", m);
    t.Add("Fresh", "f1");
    t.Deliver({"Old", "Younger", "Fresh"});
    EXPECT_EQ(6u, t.q.Queued());
    // Nobody stale yet: the new message is the one refused.
    EXPECT_EQ(SendQueue::REFUSED, t.Add("Healthy", "h1"));
    EXPECT_EQ(Texts({"Healthy:h1"}), t.Refused());

    t.now += kStaleMs;  // Old is stale, Younger has 1 s to go
    EXPECT_EQ(SendQueue::QUEUED, t.Add("Healthy", "h2"));
    EXPECT_EQ(SendQueue::QUEUED, t.Add("Healthy", "h3"));
    EXPECT_EQ(Texts({"Old:o3", "Old:o2"}), t.Refused());
    // A stale line gives up its own newest rather than another's.
    EXPECT_EQ(SendQueue::REFUSED, t.Add("Old", "o4"));
    EXPECT_EQ(Texts({"Old:o4"}), t.Refused());
    t.now += 1000;
    // Old, still the stalest, gives up what it has left before Younger.
    EXPECT_EQ(SendQueue::QUEUED, t.Add("Healthy", "h4"));
    EXPECT_EQ(Texts({"Old:o1"}), t.Refused());
    EXPECT_EQ(6u, t.q.Queued());
    // Bytes count as well.
    t.q.SetTotalLimits(Limits{100, 12});
    EXPECT_EQ(SendQueue::QUEUED, t.Add("Healthy", "h5"));
    EXPECT_EQ(Texts({"Younger:y2"}), t.Refused());
    t.now += kRetryMs * 10;
    EXPECT_EQ(Texts({"Fresh:f1", "Healthy:h2", "Healthy:h3", "Healthy:h4", "Healthy:h5", "Younger:y1"}),
              SortedByLine(t.Deliver()));
    EXPECT_TRUE(t.q.Empty());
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

// Out of memory at each allocation an Add makes: nothing is queued, the
// caller keeps its message, and only a line made by that very call goes,
// never one whose name the sender may still be reporting without the lock.
TEST(SendQueue, NoMemoryKeepsEveryLineThatWasThereBefore) {
    Queue t;
    t.Add("Known", "1");
    Attempt a;
    uint64_t wake = 0;
    ASSERT_TRUE(t.q.Begin(t.now, &a, &wake));
    Message reported;
    t.q.Finish(a, 0, false, t.now, &reported);  // failed for good; its name is out until Trim
    const unsigned lines = t.q.Lines();
    struct Case {
        const char* name;
        int after;     // allocations that succeed before the one that fails
        bool refused;  // the message is over its line's limit
    } cases[] = {
        {"Known", 0, false},  // its entry
        {"Known", 0, true},   // the refusal's copy of the name
        {"Known", 1, true},   // the refusal's place in the list
        {"New", 0, false},    // the name
        {"New", 1, false},    // the line
        {"New", 2, false},    // its entry
        {"New", 2, true},     // the refusal's copy of the name
        {"New", 3, true},     // the refusal's place in the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.after) + (c.refused ? " refused" : ""));
        t.q.SetNewLimits(c.refused ? Limits{0, 0} : kNewDestinationLimits);
        t.q.FailAllocationForTest(c.after);
        EXPECT_EQ(SendQueue::NO_MEMORY, t.Add(c.name, "2"));
        t.q.FailAllocationForTest(-1);
        EXPECT_EQ(lines, t.q.Lines());
        EXPECT_STREQ("Known", reported.name);
        EXPECT_EQ(0u, t.q.Queued());
        EXPECT_TRUE(t.Refused().empty());
    }
    t.q.SetNewLimits(kNewDestinationLimits);
    EXPECT_EQ(SendQueue::QUEUED, t.Add("Known", "4"));
    EXPECT_EQ(Texts({"Known:4"}), t.Deliver());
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
    t.Done(a);
    Message m;
    EXPECT_DEATH(t.q.Finish(a, 0, true, t.now, &m), "invariant broken");
}
