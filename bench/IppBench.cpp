/*
 * Times status requests in interleaved rounds, so that a slow drift of the machine touches all the
 * figures alike. In each round one long-lived client worker is run against three service hosts in
 * turn, each with its own provider path in the registry and its mapping file in the environment;
 * then this process asks the printer itself. Timings come back as one text line per block, which
 * RunBlock and DirectPrinter::Run turn into Samples. The provider path has to be set before a Host
 * starts, and the first failure ends the rounds before any table is printed.
 */
#include "IppBench.h"

#include "Backoff.h"
#include "BenchClock.h"
#include "BenchSetup.h"
#include "ChildProcess.h"
#include "DripPrinter.h"
#include "eKQUtil.h"
#include "HostControl.h"
#include "IppExchange.h"
#include "KQPIPP.h"
#include "KQSimControl.h"
#include "PrinterLink.h"
#include "KQProvider.h"
#include "RegistryOpen.h"
#include "Samples.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// The client answers a block with one line after its last request, so this limit has to cover a
// whole block and not a single round trip.
const DWORD kBlockTimeoutMs = 300000;
const char kDripName[] = "Bench Drip";
const unsigned kDripRequests = 10;  // status requests in flight to the dripping printer
const DWORD kDripMs = 100;          // between two bytes of its answer

// The result is false in every case, so a caller can report and fail in one expression, as in
// "return Fail(...)" or "Start(...) || Fail(...)".
bool Fail(const std::string& what) {
    std::fprintf(stderr, "kqbench ipp: %s\n", what.c_str());
    return false;
}

// The size passed on includes the terminating zero, which a REG_SZ value needs. A host that is
// already running is not told of the change.
bool SetProviderPath(const std::string& path) {
    kq::UniqueRegistryKey key = kq::CreateRegistryKey(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_ALL_ACCESS);
    return key && RegSetValueExA(key.Get(), KQP_LPT_REG_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>(path.size() + 1)) == ERROR_SUCCESS;
}

// One command to the client worker that answers with a line starting with expect.
bool Tell(ChildProcess& client, const std::string& command, const std::string& expect) {
    // Sends and reads alternate strictly: the one answer line is read before the next command goes
    // out, so no later call can take it for its own.
    if (!client.Send(command)) return Fail("the client's input is closed");
    std::string line;
    if (!client.ReadLine(line, kBlockTimeoutMs) || line.compare(0, expect.size(), expect) != 0)
        return Fail("client, to " + command + ": " + line.substr(0, 120));
    return true;
}

// One block of status requests from the client worker; its timings.
bool RunBlock(ChildProcess& client, unsigned n, Samples* samples) {
    if (!client.Send("run " + std::to_string(n) + " status")) return Fail("the client's input is closed");
    std::string line;
    if (!client.ReadLine(line, kBlockTimeoutMs)) return Fail("no timings from the client");
    std::vector<uint64_t> v;
    // After "done " come the start time, the end time, the number of failed requests and then one
    // duration per request. A block of 100 therefore has to give 103 numbers; a shorter or longer
    // list is refused before v is indexed.
    if (line.compare(0, 5, "done ") != 0 || !ParseNumbers(line.substr(5), v) || v.size() != n + 3)
        return Fail("client: " + line.substr(0, 120));
    if (v[2] != 0) return Fail(std::to_string(v[2]) + " status requests failed");
    // A warm-up block passes null: its answers are checked like the others but do not enter the
    // figures.
    if (samples) {
        samples->Append(std::vector<uint64_t>(v.begin() + 3, v.end()));
        samples->AddWall(v[1] - v[0], n);
    }
    return true;
}

// The device in the service host with the provider now in the registry;
// the IPP provider finds the printer through its mapping file.
class Host {
public:
    bool Start(const std::string& mapping) {
        if (!m_process.Start("kqhost.exe", "--dll eKQLPDEV.dll",
                             {{KQ_TRACE_ENV_FILE, ""}, {KQSIM_ENV_CONFIG, ""}, {kqpipp::kConfigEnv, mapping}}))
            return false;
        // The two waits run one after the other, so "ready" is looked for only after a start with
        // rc=0, and the worst case is 40 seconds.
        return !m_process.WaitLine("host: started rc=0", 30000).empty() &&
               !m_process.WaitLine("host: ready", 10000).empty();
    }
    // The host of one provider is stopped here, at the end of its pass through the loop, before
    // the next pass changes the registry and starts another device.
    ~Host() { m_process.Stop(30000); }

private:
    ChildProcess m_process;
};

// The printer asked directly, as the provider asks it for one status: on a
// connection kept from one request to the next, or on one of its own each.
class DirectPrinter {
public:
    // Has to succeed before Run is called: the kept branch of Run uses m_link without a test.
    bool Open(const std::string& uri) {
        if (kqipp::ParsePrinterUri(uri, &m_uri) != kqipp::UriResult::Ok) return false;
        m_link.reset(new kqipp::PrinterLink(m_uri, kqipp::PinList()));
        return true;
    }

    // Returns an empty string on success and the error text otherwise. The timed function follows
    // the same convention for each single request.
    std::string Run(unsigned long n, bool kept, Samples* samples) {
        std::string line = TimedRun(n, [this, kept](unsigned long) -> std::string {
            // The counter runs on through warm-ups, blocks and both kinds of connection. One id
            // goes into the request and into the call around it, and the two have to agree.
            const uint32_t id = ++m_id;
            kqipp::Response response;
            kqipp::ExchangeOutcome o;
            if (kept) {
                kqipp::IppCall call;
                // The request is built by a callback because the link supplies the URI. The id is
                // captured by value, so it is the same however often the callback runs.
                call.build = [this, id](const std::string& uri) { return kqipp::StatusRequest(uri, id, m_who); };
                call.ippRequestId = id;
                o = m_link->Call(call, m_limits, kqipp::Deadline(m_limits.requestMs), kKeepMs, m_cancel, &response);
            } else {
                o = kqipp::Exchange(m_uri, kqipp::PinList(), kqipp::StatusRequest(m_uri.IppUri(), id, m_who), nullptr, 0, id,
                                    m_limits, m_cancel, &response);
            }
            if (kqipp::ProviderResult(o) != 0) return "printer: " + kqipp::DescribeOutcome(o);
            // An exchange that succeeds but yields no status text counts as an error too, so the
            // timings stand for usable answers.
            return kqipp::StatusText(response).empty() ? "printer: empty status" : std::string();
        });
        std::vector<uint64_t> v;
        // Whatever is not a well-formed "done" line is handed back as it is and becomes the error
        // text.
        if (line.compare(0, 5, "done ") != 0 || !ParseNumbers(line.substr(5), v)) return line;
        if (samples) {
            samples->Append(std::vector<uint64_t>(v.begin() + 3, v.end()));
            samples->AddWall(v[1] - v[0], n);
        }
        return std::string();
    }
    unsigned Opened() const { return m_link ? m_link->Opened() : 0; }

private:
    static constexpr uint32_t kKeepMs = 5000;
    kqipp::PrinterUri m_uri;
    kqipp::Requester m_who = kqipp::CurrentRequester();
    std::unique_ptr<kqipp::PrinterLink> m_link;
    kqipp::Limits m_limits;
    std::atomic<bool> m_cancel{false};
    uint32_t m_id = 0;
};

bool WriteMapping(const std::string& path, const std::string& text) {
    // Binary mode keeps the line ends as the caller wrote them, a bare newline.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return Fail("cannot write " + path);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return true;
}

// The column widths 54, 9, 9, 9 and 7 repeat those of the heading printed in RunIppBenchmark;
// change both together.
void Row(const char* label, const Samples& s) {
    Summary x = s.Summarize();
    std::printf("  %-54s %9.1f %9.1f %9.0f %7zu\n", label, x.medianUs, x.p99Us, x.perSecond, x.count);
}

double Median(const Samples& s) { return s.Summarize().medianUs; }

}  // namespace

int RunIppBenchmark(const IppOptions& o) {
    // Declared first and therefore destroyed last, after the client, the dripping printer and the
    // direct link.
    ScopedDeviceSetup setup;  // the simulated printers and provider; puts the registry back at the end
    if (!setup.Ok()) {
        Fail("cannot set up printers and provider in the registry");
        return kExitFailed;
    }
    // The client worker addresses the device by name, so the device that answers has to be the one
    // started by Host.
    if (DeviceRunning()) {
        Fail("a LocalDevice is already running; stop it first");
        return kExitFailed;
    }
    DirectPrinter printer;
    if (!printer.Open(o.uri)) {
        Fail("not a printer URL: " + o.uri);
        return kExitFailed;
    }
    DripPrinter drip(kDripMs);
    if (!drip.Ok()) {
        Fail("no port for the dripping printer");
        return kExitFailed;
    }

    // The simulated printer's name, mapped to the IPP printer: the same
    // client asks the same printer name of both providers. With connections
    // kept (the default) and the dripping printer beside it, whose requests
    // stay in flight for the whole block; and with a connection per request.
    const std::string kept = TempPath("ippmap");
    const std::string fresh = TempPath("ippmapfresh");
    // At 100 ms a byte, 120 seconds let about 1200 bytes of a dripped answer through, so the
    // requests in flight do not time out early. The second mapping has no dripping printer, as
    // only the pass with kept connections uses it.
    if (!WriteMapping(kept, "statustimeout=120000\nrequesttimeout=120000\n[" + std::string(kPrinterA) +
                                "]\nuri=" + o.uri + "\n[" + kDripName + "]\nuri=" + drip.Uri() + "\n") ||
        !WriteMapping(fresh, "keepalive=0\n[" + std::string(kPrinterA) + "]\nuri=" + o.uri + "\n"))
        return kExitFailed;

    ChildProcess client;
    // One worker serves all rounds and outlives every host, so the client side is the same process
    // for each provider.
    if (!client.Start("kqbench.exe", "client LocalDevice") || client.WaitLine("ready", 30000).empty()) {
        Fail("the client worker did not start");
        return kExitFailed;
    }

    Samples sim, ippKept, ippFresh, beside, directKept, directFresh;
    unsigned dripping = 0;
    bool ok = true;
    // Provider 0 is the simulated one, 1 is IPP with kept connections and 2 is IPP with a
    // connection per request. Each loop tests ok, so a failure leaves all of them.
    for (unsigned r = 0; ok && r < o.rounds; ++r) {
        std::printf("kqbench ipp: round %u of %u\n", r + 1, o.rounds);
        std::fflush(stdout);
        for (int provider = 0; ok && provider < 3; ++provider) {
            ok = SetProviderPath(ExeDir() + (provider ? kqpipp::kDllName : KQSIM_DLL_NAME));
            Host host;
            ok = ok && (host.Start(provider == 2 ? fresh : kept) || Fail("the service host did not start the device"));
            // The first requests fill the address cache and open the paths.
            Samples* samples = provider == 0 ? &sim : provider == 1 ? &ippKept : &ippFresh;
            ok = ok && RunBlock(client, o.warmup, nullptr) && RunBlock(client, o.block, samples);
            // The order matters: the client turns to the dripping printer, leaves its requests in
            // flight there, and turns back to the first printer before the timed block.
            if (ok && provider == 1) {
                // The same printer beside one that drips its answers.
                ok = Tell(client, std::string("printer ") + kDripName, "printer ") &&
                     Tell(client, "fill " + std::to_string(kDripRequests), "filled ") &&
                     Tell(client, std::string("printer ") + kPrinterA, "printer ");
                CBackoff backoff(1, 20);
                // Waits at most two seconds for a first dripped answer to begin. Running out of
                // time is no failure; the count printed at the end shows what was reached. The
                // unsigned subtraction stays right when the tick count wraps.
                for (DWORD start = GetTickCount(); ok && GetTickCount() - start < 2000 && drip.Dripping() == 0;)
                    Sleep(backoff.Next());
                ok = ok && RunBlock(client, o.block, &beside);
                // Read after the block, and the highest value of all rounds is kept for the
                // closing lines.
                if (drip.Dripping() > dripping) dripping = drip.Dripping();
            }
        }
        if (ok) {
            // The last host has been stopped by now, so the printer does not serve the device at
            // the same time. Pass 0 uses the kept connection, pass 1 one per request, each with
            // its own warm-up.
            for (int k = 0; ok && k < 2; ++k) {
                std::string error = printer.Run(o.warmup, k == 0, nullptr);
                if (error.empty()) error = printer.Run(o.block, k == 0, k == 0 ? &directKept : &directFresh);
                if (!error.empty()) ok = Fail(error);
            }
        }
    }
    // Done before ok is tested, so that failed rounds also stop the client and remove the mapping
    // files.
    client.Stop();
    DeleteFileA(kept.c_str());
    DeleteFileA(fresh.c_str());
    if (!ok) return kExitFailed;

    std::printf("\nkqbench ipp: %u interleaved rounds of %u status requests after %u warm-up each; printer %s\n",
                o.rounds, o.block, o.warmup, o.uri.c_str());
    std::printf("\n  %-54s %9s %9s %9s %7s\n", "round trips", "median us", "p99 us", "req/s", "count");
    Row("device status, simulated LPT provider", sim);
    Row("device status, IPP, connections kept", ippKept);
    Row("device status, IPP, a connection per request", ippFresh);
    Row("printer alone: the same request, kept connection", directKept);
    Row("printer alone: the same request, own connection", directFresh);
    Row("device status, IPP, kept, beside a dripping printer", beside);
    const double s = Median(sim), k = Median(ippKept), f = Median(ippFresh), b = Median(beside);
    const double dk = Median(directKept), df = Median(directFresh);
    std::printf("\nratios of medians\n");
    // Each quotient has a guard that prints 0 when its divisor is 0, as the median of an empty set
    // is. With 200 us simulated and 500 us over IPP the ratio is 2.50.
    std::printf("  %-54s %6.2f   (%.1f / %.1f us)\n", "IPP kept / simulated provider", s > 0 ? k / s : 0, k, s);
    // What remains of the round trip after the printer's own time: with 500 us through the device
    // and 400 us direct, 20 %. It turns negative if the direct median is the larger one.
    std::printf("  %-54s %5.0f %%   (%.1f - %.1f us of %.1f us)\n", "the device's share of the kept IPP round trip",
                k > 0 ? 100.0 * (k - dk) / k : 0, k, dk, k);
    std::printf("  %-54s %6.2f   (%.1f / %.1f us)\n", "gain of kept connections, through the device",
                k > 0 ? f / k : 0, f, k);
    std::printf("  %-54s %6.2f   (%.1f / %.1f us)\n", "gain of kept connections, the printer alone",
                dk > 0 ? df / dk : 0, df, dk);
    // With 500 us alone, 590 us beside the dripping printer is within the limit and 610 us is over
    // it. The verdict is only printed and does not change the exit code.
    std::printf("  %-54s %6.2f   (%.1f / %.1f us; %s)\n", "beside a dripping printer / alone", k > 0 ? b / k : 0, b,
                k, b <= 1.2 * k ? "within 1.2" : "OVER 1.2");
    std::printf("\n  the dripping printer held %u of its %u status requests' exchanges at once;\n"
                "  the direct client opened %u connections for its kept-connection blocks\n",
                dripping, kDripRequests, printer.Opened());
    return kExitOk;
}

}  // namespace kqbench
