#include "IppBench.h"

#include "BenchClock.h"
#include "BenchSetup.h"
#include "ChildProcess.h"
#include "HostControl.h"
#include "IppExchange.h"
#include "KQPIPP.h"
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

const DWORD kBlockTimeoutMs = 300000;

bool Fail(const std::string& what) {
    std::fprintf(stderr, "kqbench ipp: %s\n", what.c_str());
    return false;
}

bool SetProviderPath(const std::string& path) {
    kq::UniqueRegistryKey key = kq::CreateRegistryKey(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_ALL_ACCESS);
    return key && RegSetValueExA(key.Get(), KQP_LPT_REG_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>(path.size() + 1)) == ERROR_SUCCESS;
}

// One block of status requests from the client worker; its timings.
bool RunBlock(ChildProcess& client, unsigned n, Samples* samples) {
    if (!client.Send("run " + std::to_string(n) + " status")) return Fail("the client's input is closed");
    std::string line;
    if (!client.ReadLine(line, kBlockTimeoutMs)) return Fail("no timings from the client");
    std::vector<uint64_t> v;
    if (line.compare(0, 5, "done ") != 0 || !ParseNumbers(line.substr(5), v) || v.size() != n + 3)
        return Fail("client: " + line.substr(0, 120));
    if (v[2] != 0) return Fail(std::to_string(v[2]) + " status requests failed");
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
                             {{"EKQ_TRACE_FILE", ""}, {"KQSIM_CONFIG", ""}, {kqpipp::kConfigEnv, mapping}}))
            return false;
        return !m_process.WaitLine("host: started rc=0", 30000).empty() &&
               !m_process.WaitLine("host: ready", 10000).empty();
    }
    ~Host() { m_process.Stop(30000); }

private:
    ChildProcess m_process;
};

// The printer asked directly, as the provider asks it for one status.
class DirectPrinter {
public:
    bool Open(const std::string& uri) { return kqipp::ParsePrinterUri(uri, &m_uri) == kqipp::UriResult::Ok; }

    std::string Run(unsigned long n, Samples* samples) {
        std::string line = TimedRun(n, [this](unsigned long) -> std::string {
            const uint32_t id = ++m_id;
            kqipp::Response response;
            kqipp::ExchangeOutcome o =
                kqipp::Exchange(m_uri, kqipp::PinList(), kqipp::StatusRequest(m_uri.IppUri(), id, m_who), nullptr, 0,
                                id, m_limits, m_cancel, &response);
            if (kqipp::ProviderResult(o) != 0) return "printer: " + kqipp::DescribeOutcome(o);
            return kqipp::StatusText(response).empty() ? "printer: empty status" : std::string();
        });
        std::vector<uint64_t> v;
        if (line.compare(0, 5, "done ") != 0 || !ParseNumbers(line.substr(5), v)) return line;
        if (samples) {
            samples->Append(std::vector<uint64_t>(v.begin() + 3, v.end()));
            samples->AddWall(v[1] - v[0], n);
        }
        return std::string();
    }

private:
    kqipp::PrinterUri m_uri;
    kqipp::Requester m_who = kqipp::CurrentRequester();
    kqipp::Limits m_limits;
    std::atomic<bool> m_cancel{false};
    uint32_t m_id = 0;
};

void Row(const char* label, const Samples& s) {
    Summary x = s.Summarize();
    std::printf("  %-46s %9.1f %9.1f %9.0f %7zu\n", label, x.medianUs, x.p99Us, x.perSecond, x.count);
}

double Median(const Samples& s) { return s.Summarize().medianUs; }

}  // namespace

int RunIppBenchmark(const IppOptions& o) {
    ScopedDeviceSetup setup;  // the simulated printers and provider; puts the registry back at the end
    if (!setup.Ok()) {
        Fail("cannot set up printers and provider in the registry");
        return kExitFailed;
    }
    if (DeviceRunning()) {
        Fail("a LocalDevice is already running; stop it first");
        return kExitFailed;
    }
    DirectPrinter printer;
    if (!printer.Open(o.uri)) {
        Fail("not a printer URL: " + o.uri);
        return kExitFailed;
    }

    // The simulated printer's name, mapped to the IPP printer: the same
    // client asks the same printer name of both providers.
    const std::string mapping = TempPath("ippmap");
    FILE* f = std::fopen(mapping.c_str(), "wb");
    if (!f) {
        Fail("cannot write " + mapping);
        return kExitFailed;
    }
    std::fprintf(f, "[%s]\nuri=%s\n", kPrinterA, o.uri.c_str());
    std::fclose(f);

    ChildProcess client;
    if (!client.Start("kqbench.exe", "client LocalDevice") || client.WaitLine("ready", 30000).empty()) {
        Fail("the client worker did not start");
        return kExitFailed;
    }

    Samples sim, ipp, direct;
    bool ok = true;
    for (unsigned r = 0; ok && r < o.rounds; ++r) {
        std::printf("kqbench ipp: round %u of %u\n", r + 1, o.rounds);
        std::fflush(stdout);
        for (int provider = 0; ok && provider < 2; ++provider) {
            ok = SetProviderPath(ExeDir() + (provider ? kqpipp::kDllName : "KQPLPTSim.dll"));
            Host host;
            ok = ok && (host.Start(mapping) || Fail("the service host did not start the device"));
            // The first requests fill the address cache and open the paths.
            ok = ok && RunBlock(client, o.warmup, nullptr) && RunBlock(client, o.block, provider ? &ipp : &sim);
        }
        if (ok) {
            std::string error = printer.Run(o.warmup, nullptr);
            if (error.empty()) error = printer.Run(o.block, &direct);
            if (!error.empty()) ok = Fail(error);
        }
    }
    client.Stop();
    DeleteFileA(mapping.c_str());
    if (!ok) return kExitFailed;

    std::printf("\nkqbench ipp: %u interleaved rounds of %u status requests after %u warm-up each; printer %s\n",
                o.rounds, o.block, o.warmup, o.uri.c_str());
    std::printf("\nround trips                                       median us    p99 us     req/s   count\n");
    Row("device status, simulated LPT provider", sim);
    Row("device status, IPP provider and printer", ipp);
    Row("printer alone: the same IPP request from here", direct);
    const double s = Median(sim), i = Median(ipp), d = Median(direct);
    std::printf("\nratios of medians\n");
    std::printf("  %-46s %6.2f   (%.1f / %.1f us)\n", "IPP provider / simulated provider", s > 0 ? i / s : 0, i, s);
    std::printf("  %-46s %5.0f %%   (%.1f / %.1f us)\n", "share of the IPP round trip in the printer",
                i > 0 ? 100.0 * d / i : 0, d, i);
    std::printf("  %-46s %6.1f us\n", "IPP round trip minus printer minus simulated", i - d - s);
    return kExitOk;
}

}  // namespace kqbench
