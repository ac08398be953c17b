// The provider's way to one printer. It keeps the printer's connections for
// the next requests (HTTP keep-alive: at most kMaxKept, each for a bounded
// idle time), holds the printer's TLS credential, on which SChannel resumes
// its sessions, and remembers that the printer asked for TLS. One IPP call
// over it follows a redirect to the same host once, switches to TLS once
// when the printer answers 426 Upgrade Required (RFC 2817), and when a kept
// connection turns out to be broken retries an idempotent request once on a
// fresh one; a Print-Job is never sent twice.
#pragma once
#include "Connection.h"
#include "IppReplies.h"
#include "Lock.h"
#include "PrinterQueues.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kqipp {

struct IppCall {
    // The request for a printer URI (its printer-uri attribute), which a
    // redirect changes.
    std::function<std::vector<uint8_t>(const std::string& printerUri)> build;
    const uint8_t* document = nullptr;
    size_t documentLength = 0;
    uint32_t ippRequestId = 0;
    bool idempotent = true;  // may go a second time: Get-Printer-Attributes, Get-Job-Attributes
};

class PrinterLink {
public:
    static constexpr size_t kMaxKept = kInFlightPerPrinter;

    PrinterLink(const PrinterUri& uri, const PinList& pins, const SecurityFunctionTableA* sspi = SystemSspi());
    ~PrinterLink();
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;

    // keepMs: how long the connection may wait for the next request
    // afterwards; 0 closes it (and asks the printer to) after this call.
    ExchangeOutcome Call(const IppCall& call, const Limits& limits, const Deadline& deadline, uint32_t keepMs,
                         const std::atomic<bool>& cancel, Response* response);
    // Closes connections kept longer than keepMs (all of them with 0); how
    // many are still kept, and in *nextMs when the first of them is due.
    size_t CloseIdle(uint32_t keepMs, uint32_t* nextMs = nullptr);
    const PinList& Pins() const { return m_pins; }
    // Connections opened so far.
    unsigned Opened() const { return m_opened.load(); }

private:
    struct Kept {
        Connection connection;
        std::string origin;
        ULONGLONG since = 0;
    };
    static std::string Origin(const PrinterUri& uri);
    bool TakeKept(const std::string& origin, uint32_t keepMs, Connection* out);
    void Keep(Connection&& c, const std::string& origin);
    std::shared_ptr<TlsCredential> Credential();
    bool WantsTls();

    kq::CLock m_lock;
    const PrinterUri m_uri;
    const PinList m_pins;
    const SecurityFunctionTableA* m_sspi;
    std::vector<Kept> m_kept;
    std::shared_ptr<TlsCredential> m_credential;
    bool m_wantsTls = false;  // it answered 426: its new connections switch to TLS at once
    std::atomic<unsigned> m_opened{0};
};

}  // namespace kqipp
