// The pure parts behind fair queues, kept connections and followed jobs:
// the printers' queues, IPv6 zones and redirects in URLs, what the HTTP
// reader says about keeping a connection, the mapping's settings for them,
// and the choices made from a printer's answers about jobs.
#include "HttpReader.h"
#include "IppBytes.h"
#include "IppConfig.h"
#include "IppWire.h"
#include "IppReplies.h"
#include "JobFollow.h"
#include "KQPIPP.h"
#include "PrinterQueues.h"
#include "PrinterUri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kqipp;
using kqtest::IppBytes;

namespace {

// ---------------------------------------------------------------- queues

QueuedWork Work(uint64_t ticket, const char* printer, bool shareable = false, uint64_t due = 0,
                uint64_t deadline = kNever) {
    // Defaults give plain work: not shareable, due at once, with a deadline that does not come.
    // Tests name only the fields they turn on.
    QueuedWork w;
    w.ticket = ticket;
    w.printer = printer;
    w.shareable = shareable;
    w.dueMs = due;
    w.deadlineMs = deadline;
    return w;
}

// Tickets handed out at nowMs until none is ready.
std::vector<uint64_t> Drain(PrinterQueues& q, uint64_t nowMs) {
    // Next does more than look: it moves the work from waiting to running. A ticket drained here
    // therefore holds a place at its printer until the test calls Finished for it, and a second
    // Drain does not return it again.
    std::vector<uint64_t> out;
    QueuedWork w;
    while (q.Next(nowMs, &w)) out.push_back(w.ticket);
    return out;
}

// Traces the share of two places per printer. "slow" has five requests waiting, "healthy" two and
// "third" one. The first round takes 1, 6 and 8, one from each printer. The second takes 2 and 7,
// and then "slow" is full and the others have nothing left.
TEST(LinkCodecPrinterQueues, APrinterRunsAtMostItsShareAndPrintersTakeTurns) {
    PrinterQueues q;
    for (uint64_t t = 1; t <= 5; ++t) q.Add(Work(t, "slow"));
    q.Add(Work(6, "healthy"));
    q.Add(Work(7, "healthy"));
    q.Add(Work(8, "third"));
    // Two of the slow printer's, then the others in turn: nobody waits behind it.
    EXPECT_EQ((std::vector<uint64_t>{1, 6, 8, 2, 7}), Drain(q, 0));
    // Tickets 3, 4 and 5 still wait. The five that run are two for "slow", two for "healthy" and
    // one for "third".
    EXPECT_EQ(3u, q.Waiting());
    EXPECT_EQ(5u, q.Running());

    q.Finished(Work(6, "healthy"));
    EXPECT_TRUE(Drain(q, 0).empty()) << "the slow printer's place is not the healthy one's";
    // One place given back lets exactly one more start, so 3 runs beside 2 while 4 and 5 wait on.
    q.Finished(Work(1, "slow"));
    EXPECT_EQ((std::vector<uint64_t>{3}), Drain(q, 0));
    // Ticket 0 was not handed out, yet the places come free: here the printer's name is enough to
    // give one back. "slow" appears twice because 2 and 3 both run, which makes room for 4 and 5
    // together.
    for (const char* p : {"slow", "slow", "healthy", "third"}) q.Finished(Work(0, p));
    EXPECT_EQ((std::vector<uint64_t>{4, 5}), Drain(q, 0));
}

// Add returns the ticket whose answer the caller will get. That is the caller's own ticket, or
// that of the waiting request it joined, in which case its own ticket does not come out of Next.
TEST(LinkCodecPrinterQueues, StatusRequestsThatWaitShareOnePlace) {
    PrinterQueues q;
    EXPECT_EQ(1u, q.Add(Work(1, "p", true)));
    EXPECT_EQ(1u, q.Add(Work(2, "p", true)));      // joins the one that waits
    EXPECT_EQ(3u, q.Add(Work(3, "p", false)));     // a send never joins
    EXPECT_EQ(4u, q.Add(Work(4, "other", true)));  // nor does another printer's
    EXPECT_EQ(4u, q.Add(Work(5, "other", true)));
    // Tickets 2 and 5 are absent because 1 and 4 stand for them. Both places of "p" are now in
    // use, one by the status request 1 and one by the send 3.
    EXPECT_EQ((std::vector<uint64_t>{1, 4, 3}), Drain(q, 0));
    // One that runs is not joined: its answer may be older than the request.
    EXPECT_EQ(6u, q.Add(Work(6, "p", true)));
    EXPECT_EQ(6u, q.Add(Work(7, "p", true)));
    // It waits for the status request that runs, though a place is free.
    q.Finished(Work(3, "p"));
    EXPECT_TRUE(Drain(q, 0).empty());
    // No due time or deadline is pending, so waking by the clock would achieve nothing. Ticket 6
    // can start only after a Finished call.
    EXPECT_EQ(kNever, q.WakeMs());
    // The work is given back as shareable, as it was when it started. This ends the running status
    // request that held 6 back, whereas giving back the send 3 did not.
    q.Finished(Work(1, "p", true));
    EXPECT_EQ((std::vector<uint64_t>{6}), Drain(q, 0));
}

// Follows the two clocks of waiting work: dueMs, before which it may not start, and deadlineMs, at
// which it is given up. WakeMs names the next moment when either of them, or a free place, calls
// for action.
TEST(LinkCodecPrinterQueues, FollowUpsWaitTillDueAndWaitingWorkExpires) {
    PrinterQueues q;
    q.Add(Work(1, "p", false, 500));
    q.Add(Work(2, "p", true, 0, 300));
    EXPECT_EQ(0u, q.WakeMs());  // the status request can run at once
    EXPECT_EQ((std::vector<uint64_t>{2}), Drain(q, 0));
    // Ticket 2 runs now, so its deadline of 300 no longer counts. What remains is ticket 1, which
    // has a free place but is not due until 500.
    EXPECT_EQ(500u, q.WakeMs());
    // The due time is inclusive: nothing starts at 499, and ticket 1 starts at 500.
    EXPECT_TRUE(Drain(q, 499).empty());
    EXPECT_EQ((std::vector<uint64_t>{1}), Drain(q, 500));

    // Both places taken: what waits past its deadline comes back.
    q.Add(Work(3, "p", true, 0, 1000));
    q.Add(Work(4, "p", false, 0, 2000));
    // With no place free, being due does not matter, so the earliest deadline decides: 1000 for
    // ticket 3, ahead of 2000 for ticket 4.
    EXPECT_EQ(1000u, q.WakeMs());
    // A deadline is inclusive as well: ticket 3 is still waiting at 999 and is taken out at 1000,
    // while 4 stays.
    EXPECT_TRUE(q.TakeExpired(999).empty());
    EXPECT_EQ((std::vector<uint64_t>{3}), q.TakeExpired(1000));
    EXPECT_EQ(1u, q.Waiting());
    // Clearing drops ticket 4 but leaves running work alone. Tickets 1 and 2 keep their places
    // until the two Finished calls below bring the count to zero.
    q.ClearWaiting();
    EXPECT_EQ(0u, q.Waiting());
    EXPECT_EQ(kNever, q.WakeMs());
    q.Finished(Work(2, "p", true));
    q.Finished(Work(1, "p"));
    EXPECT_EQ(0u, q.Running());
}

// ---------------------------------------------------------------- URLs

TEST(LinkCodecPrinterUrl, Ipv6ZonesAreKeptOutOfTheHostHeader) {
    // In a URL the '%' before a zone is written as "%25", so "%2512" is the zone "12" and not one
    // encoded character. The connect host has the plain '%', as the system's address lookup
    // expects. The Host header leaves the zone out, since it means something only on this machine,
    // and shows port 631 when the URL gives none.
    const struct {
        const char* text;
        UriResult result;
        const char* connectHost;
        const char* hostHeader;
    } cases[] = {
        {"ipp://[fe80::1%25eth0]:8631/ipp/print", UriResult::Ok, "fe80::1%eth0", "[fe80::1]:8631"},
        {"ipps://[fe80::a:b%2512]/ipp/print", UriResult::Ok, "fe80::a:b%12", "[fe80::a:b]:631"},
        {"ipp://[::1]/", UriResult::Ok, "::1", "[::1]:631"},
        {"ipp://[fe80::1%eth0]/", UriResult::Malformed, "", ""},    // the '%' must be encoded
        {"ipp://[fe80::1%25]/", UriResult::Malformed, "", ""},      // an empty zone
        {"ipp://[fe80::1%25e%20x]/", UriResult::Malformed, "", ""},
        {"ipp://[fe80::1%25eth0\r\n]/", UriResult::Malformed, "", ""},
        {"ipp://[%25eth0]/", UriResult::Malformed, "", ""},
    };
    for (const auto& c : cases) {
        PrinterUri u;
        EXPECT_EQ(c.result, ParsePrinterUri(c.text, &u)) << c.text;
        // A refused URL has no parts worth comparing, so its empty expected strings are not looked
        // at.
        if (c.result != UriResult::Ok) continue;
        EXPECT_EQ(c.connectHost, u.ConnectHost()) << c.text;
        EXPECT_EQ(c.hostHeader, u.HostHeader()) << c.text;
        // The URI sent inside the IPP request must be free of the zone too, in either its plain or
        // its encoded form.
        EXPECT_EQ(std::string::npos, u.IppUri().find('%')) << c.text;
    }
    // One printer, however its URL is written; another zone is another link.
    PrinterUri a, b, c;
    ASSERT_EQ(UriResult::Ok, ParsePrinterUri("IPP://[FE80::1%25eth0]/ipp/print", &a));
    ASSERT_EQ(UriResult::Ok, ParsePrinterUri("ipp://[fe80::1%25eth0]:631/ipp/print", &b));
    ASSERT_EQ(UriResult::Ok, ParsePrinterUri("ipp://[fe80::1%25eth1]:631/ipp/print", &c));
    // The first URL has capitals in scheme and host and no port, the second is lower case with
    // ":631". Both give one key, so work for them meets in one queue.
    EXPECT_EQ(a.Key(), b.Key());
    EXPECT_NE(a.Key(), c.Key());
}

// A redirect is resolved against the URL that was asked. The host must stay the same, compared
// without regard to case, and a step from TLS to plain is refused while the step up to TLS is
// allowed.
TEST(LinkCodecPrinterUrl, RedirectsStayOnTheSameHost) {
    PrinterUri base;
    ASSERT_EQ(UriResult::Ok, ParsePrinterUri("ipp://Printer.local:8631/ipp/print", &base));
    PrinterUri tls;
    ASSERT_EQ(UriResult::Ok, ParsePrinterUri("ipps://printer.local/ipp/print", &tls));
    // A bare path keeps the scheme, host and port of the base, here 8631. A full URL brings its
    // own port, and "http" is turned into "ipp". "//elsewhere.local" starts with a slash but names
    // a host, so it must not pass as a path.
    const struct {
        const PrinterUri* from;
        const char* location;
        RedirectResult result;
        const char* to;
    } cases[] = {
        {&base, "/ipp/print/queue2", RedirectResult::Ok, "ipp://Printer.local:8631/ipp/print/queue2"},
        {&base, "http://printer.LOCAL:631/ipp", RedirectResult::Ok, "ipp://printer.LOCAL:631/ipp"},
        {&base, "ipps://printer.local/ipp/print", RedirectResult::Ok, "ipps://printer.local:631/ipp/print"},
        {&tls, "/other", RedirectResult::Ok, "ipps://printer.local:631/other"},
        {&base, "ipp://elsewhere.local/ipp/print", RedirectResult::OtherHost, ""},
        {&base, "//elsewhere.local/ipp/print", RedirectResult::NotUsable, ""},
        {&tls, "http://printer.local/ipp/print", RedirectResult::Downgrade, ""},
        {&base, "ftp://printer.local/x", RedirectResult::NotUsable, ""},
        {&base, "", RedirectResult::NotUsable, ""},
        {&base, "/a b", RedirectResult::NotUsable, ""},
        {&base, "relative/path", RedirectResult::NotUsable, ""},
    };
    for (const auto& c : cases) {
        PrinterUri out;
        EXPECT_EQ(c.result, ResolveRedirect(*c.from, c.location, &out)) << c.location;
        // The target is read only after success, because the other results promise nothing about
        // it.
        if (c.result == RedirectResult::Ok) {
            EXPECT_EQ(c.to, out.IppUri()) << c.location;
        }
    }
}

// ---------------------------------------------------------------- keeping connections

struct Kept {
    bool done;
    bool reusable;
    int status;
    std::string location;
    std::string upgrade;
};

// Feeds an answer in pieces of the given size, as a socket might deliver it, and stops when the
// reader wants no more. A piece must be larger than zero, or the loop would not advance.
Kept ReadKept(const std::string& bytes, size_t piece) {
    ResponseReader reader(1024);
    for (size_t at = 0; at < bytes.size(); at += piece)
        if (!reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at)))
            break;
    // The strings are copied into Kept, so they outlive the reader, which ends with this function.
    return {reader.Done(), reader.Reusable(), reader.Status(), reader.Location(), reader.Upgrade()};
}

// HTTP/1.1 keeps a connection unless told to close, and HTTP/1.0 closes unless told to keep it.
// Either way the end of the body must be known from a length or from chunks. Option names match in
// any case, and the headers of a 100 answer must not carry over to the final one.
TEST(LinkCodecHttpRead, WhatSaysAConnectionMayBeKept) {
    const struct {
        const char* what;
        std::string bytes;
        bool reusable;
    } cases[] = {
        {"HTTP/1.1 with a length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true},
        {"the printer closes", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false},
        {"close among other options", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 0\r\n\r\n",
         false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", true},
        {"body to the close", "HTTP/1.1 200 OK\r\n\r\nok", false},
        {"bytes after the answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200", false},
        {"an error answer", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true},
        {"close on the interim answer only",
         "HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        Kept whole = ReadKept(c.bytes, c.bytes.size());
        EXPECT_EQ(c.reusable, whole.reusable) << c.what;
        // A header or chunk size can be cut at any byte, so the answers that allow reuse must give
        // the same result in the smallest pieces. The others are checked only in one piece, where
        // surplus bytes arrive together with the end of the body.
        if (c.reusable) {
            EXPECT_TRUE(ReadKept(c.bytes, 1).reusable) << c.what << ", byte by byte";
        }
    }
}

TEST(LinkCodecHttpRead, RedirectsUpgradesAndTheSwitchToTls) {
    // Pieces of 7 bytes split names and values, so the reader has to join a field across several
    // Feed calls.
    Kept moved = ReadKept("HTTP/1.1 307 Temporary Redirect\r\nLocation: /ipp/print/2\r\nContent-Length: 0\r\n\r\n", 7);
    EXPECT_TRUE(moved.done);
    EXPECT_EQ(307, moved.status);
    EXPECT_EQ("/ipp/print/2", moved.location);

    Kept upgrade = ReadKept(
        "HTTP/1.1 426 Upgrade Required\r\nUpgrade: TLS/1.2,TLS/1.1,TLS/1.0\r\nConnection: Upgrade\r\nContent-Length: 0\r\n\r\n",
        3);
    EXPECT_EQ(426, upgrade.status);
    // The list comes back as the printer sent it, with its commas. Choosing from it is left to the
    // caller.
    EXPECT_EQ("TLS/1.2,TLS/1.1,TLS/1.0", upgrade.upgrade);

    // 101 ends the answer at once: what follows belongs to TLS.
    Kept switched = ReadKept("HTTP/1.1 101 Switching Protocols\r\nUpgrade: TLS/1.2\r\nConnection: Upgrade\r\n\r\n", 1);
    EXPECT_TRUE(switched.done);
    EXPECT_EQ(101, switched.status);
    // The connection lives on, but no longer for plain HTTP, so it must not be kept for another
    // plain request.
    EXPECT_FALSE(switched.reusable);

    // The leading slash makes this value one byte longer than the limit. The answer still has to
    // be read to its end.
    Kept huge = ReadKept("HTTP/1.1 302 Found\r\nLocation: /" + std::string(ResponseReader::kMaxFieldValue, 'a') +
                             "\r\nContent-Length: 0\r\n\r\n",
                         4096);
    EXPECT_TRUE(huge.done);
    // An overlong value is dropped whole. A shortened one would look valid and lead to a different
    // path.
    EXPECT_EQ("", huge.location);

    // The heads are compared byte for byte, so the order of the fields counts. With true as the
    // last argument there is no Connection line, which in HTTP/1.1 leaves the connection open.
    EXPECT_EQ(
        "POST /ipp/print HTTP/1.1\r\nHost: localhost:8631\r\nContent-Type: application/ipp\r\n"
        "Content-Length: 12\r\nUser-Agent: KQPIPP/1.0\r\n\r\n",
        BuildPostHead("localhost:8631", "/ipp/print", 12, true));
    // The '*' addresses the server as a whole, so the switch to TLS can be asked for before any
    // job data is sent.
    EXPECT_EQ("OPTIONS * HTTP/1.1\r\nHost: [fe80::1]:631\r\nConnection: Upgrade\r\n"
              "Upgrade: TLS/1.2,TLS/1.1,TLS/1.0\r\nUser-Agent: KQPIPP/1.0\r\n\r\n",
              BuildUpgradeHead("[fe80::1]:631"));
}

TEST(LinkCodecMappingFile, StatusTimeoutKeepAliveAndFollowing) {
    Settings defaults;
    // Checks how the defaults relate and not their exact values, so they can be tuned: a status
    // request gives up before a full request does, and keeping and following are on.
    EXPECT_LT(defaults.statusTimeoutMs, defaults.requestTimeoutMs);
    EXPECT_GT(defaults.keepAliveMs, 0u);
    EXPECT_GT(defaults.jobFollowMs, 0u);
    Settings s;
    std::string error;
    // Key names match in any case. Zero is a valid value for keepalive and jobfollow.
    ASSERT_TRUE(ParseConfig("statustimeout=1500\nkeepalive=0\nJOBFOLLOW=0\n", &s, &error)) << error;
    EXPECT_EQ(1500u, s.statusTimeoutMs);
    EXPECT_EQ(0u, s.keepAliveMs);
    EXPECT_EQ(0u, s.jobFollowMs);
    // 600000 is the highest keepalive accepted, so the limit itself is inside the range.
    ASSERT_TRUE(ParseConfig("keepalive=600000\njobfollow=20000\n", &s, &error)) << error;
    EXPECT_EQ(600000u, s.keepAliveMs);
    EXPECT_EQ(20000u, s.jobFollowMs);
    // Unlike the two settings above, a time-out may not be zero. The message names the line and
    // the allowed range, and its exact wording is part of the test.
    EXPECT_FALSE(ParseConfig("statustimeout=0\n", &s, &error));
    EXPECT_EQ("line 1: time-out must be 1 to 600000 ms", error);
    EXPECT_FALSE(ParseConfig("keepalive=-1\n", &s, &error));
    EXPECT_EQ("line 1: keepalive must be 0 to 600000 ms", error);
    EXPECT_FALSE(ParseConfig("jobfollow=600001\n", &s, &error));
}

// ---------------------------------------------------------------- jobs

Response Parsed(const std::string& bytes) {
    Response r;
    // EXPECT is used because the ASSERT macros need a function that returns void. After a failed
    // parse the calling test goes on with whatever the response holds.
    EXPECT_EQ(ParseResult::Ok, ParseResponse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &r));
    return r;
}

TEST(LinkCodecJobFacts, FormatsAndAcceptingFromThePrinterGroup) {
    // The same attribute name stands in two groups, and only the one in the printer group may
    // count, so "image/never" must not appear. Value adds a further value to the attribute before
    // it, and the no-value entry must not become an empty format. The boolean is built as a string
    // of length one, because a literal "\0" would arrive empty.
    Response r = Parsed(IppBytes(0, 1)
                            .Group(kGroupOperation)
                            .Attr(kTagMimeType, "document-format-supported", "image/never")
                            .Group(kGroupPrinter)
                            .Attr(kTagMimeType, "document-format-supported", "application/pdf")
                            .Value(kTagMimeType, "Application/Octet-Stream")
                            .Value(kTagNoValue, "")
                            .Attr(kTagBoolean, "printer-is-accepting-jobs", std::string(1, '\0'))
                            .Attr(kTagText, "printer-state-message", "Rejecting jobs")
                            .End());
    PrinterJobFacts facts = JobFactsOf(r);
    EXPECT_EQ((std::vector<std::string>{"application/pdf", "Application/Octet-Stream"}), facts.formats);
    EXPECT_TRUE(facts.acceptingKnown);
    EXPECT_FALSE(facts.accepting);
    EXPECT_EQ("Rejecting jobs", facts.stateMessage);
    // A missing attribute leaves the answer unknown, which callers must be able to tell from a
    // printer that says no.
    EXPECT_FALSE(JobFactsOf(Parsed(IppBytes(0, 1).End())).acceptingKnown);
}

TEST(LinkCodecJobFacts, TheFormatFromTheMappingAndThePrinter) {
    // Empty facts stand for a printer that named no formats. The mapping is then taken at its
    // word.
    PrinterJobFacts none;
    PrinterJobFacts pdfAndRaw;
    pdfAndRaw.formats = {"application/pdf", "application/octet-stream"};
    PrinterJobFacts textOnly;
    textOnly.formats = {"TEXT/PLAIN"};
    // The mapped format wins if the printer lists it, compared without case and without parameters
    // such as the charset, though the result keeps them. If it is not listed,
    // application/octet-stream is used when the printer lists that, and otherwise the mapped
    // format stays. An empty mapping gives application/octet-stream even for the text-only
    // printer.
    const struct {
        const char* mapped;
        const PrinterJobFacts* facts;
        const char* chosen;
    } cases[] = {
        {"", &none, "application/octet-stream"},
        {"text/plain", &none, "text/plain"},
        {"application/pdf", &pdfAndRaw, "application/pdf"},
        {"text/plain", &pdfAndRaw, "application/octet-stream"},  // the printer senses it, or says why not
        {"text/plain;charset=utf-8", &textOnly, "text/plain;charset=utf-8"},
        {"application/pdf", &textOnly, "application/pdf"},       // the printer's refusal says why
        {"", &textOnly, "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.chosen, ChooseFormat(c.mapped, *c.facts)) << c.mapped << " from " << c.facts->formats.size();
}

TEST(LinkCodecJobFacts, TheJobAsItsAnswersTellIt) {
    JobProgress job;
    UpdateJob(Parsed(IppBytes(0, 1)
                         .Group(kGroupJob)
                         .Int(kTagInteger, "job-id", 7)
                         .Int(kTagEnum, "job-state", 3)
                         .Attr(kTagKeyword, "job-state-reasons", "job-incoming")
                         .End()),
              &job);
    EXPECT_EQ(7, job.jobId);
    EXPECT_EQ(3, job.state);
    EXPECT_FALSE(JobEnded(job.state));
    // -1 means that no count was reported, which differs from a count of zero pages.
    EXPECT_EQ(-1, job.impressions);
    // A later answer with less in it keeps what was known; out-of-band values count for nothing.
    UpdateJob(Parsed(IppBytes(0, 2)
                         .Group(kGroupJob)
                         .Int(kTagEnum, "job-state", 9)
                         .Attr(kTagUnknown, "job-state-reasons", "")
                         .Int(kTagInteger, "job-impressions-completed", 2)
                         .Group(kGroupPrinter)
                         .Int(kTagInteger, "job-id", 99)
                         .End()),
              &job);
    // The 99 stood in the printer group, so it must not replace the id read from the job group.
    EXPECT_EQ(7, job.jobId);
    EXPECT_EQ(9, job.state);
    EXPECT_TRUE(JobEnded(job.state));
    EXPECT_EQ((std::vector<std::string>{"job-incoming"}), job.reasons);
    EXPECT_EQ(2, job.impressions);
    // In IPP, 7, 8 and 9 are canceled, aborted and completed. The other defined states can still
    // change, and 0 and 10 lie outside the defined range, so they do not count as an end.
    for (int32_t s : {7, 8, 9}) EXPECT_TRUE(JobEnded(s)) << s;
    for (int32_t s : {0, 3, 4, 5, 6, 10}) EXPECT_FALSE(JobEnded(s)) << s;
    // An answer with a status code but no message text gives an empty string; the code is not
    // turned into words here.
    EXPECT_EQ("", StatusMessage(Parsed(IppBytes(0x040A, 3).End())));
}

}  // namespace
