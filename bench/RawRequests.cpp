/*
 * Builds one status request and writes it n times to the device's mailbox, each time in a new
 * envelope with the caller's source name and packet id. Writes go out one after another, and the
 * first lasting error ends the run.
 */
#include "RawRequests.h"

#include "Backoff.h"
#include "BenchSetup.h"
#include "Envelope.h"
#include "Mailbox.h"
#include "eKQModule.h"

#include <vector>

namespace kqbench {

bool WriteStatusRequests(unsigned long n, const std::function<std::string(unsigned long)>& srcName,
                         const std::function<uint32_t(unsigned long)>& packetId) {
    // The first call, without a buffer, only gives the size; the second fills it in.
    std::vector<unsigned char> status(ekq::BuildStatus(nullptr, 0, 0, kPrinterA));
    ekq::BuildStatus(status.data(), status.size(), 0, kPrinterA);
    std::vector<unsigned char> envelope(kq::env::kEnvelopeHeaderSize + status.size());
    CMailbox device;
    if (device.Open((std::string(ekq::kReceiverPrefix) + ekq::kDeviceName).c_str(), 1) != MAILBOX_OK) return false;
    for (unsigned long i = 0; i < n; ++i) {
        // The buffer is reused, with only name and id changing. The temporary string lives until
        // the call returns.
        kq::env::BuildEnvelope(envelope.data(), ekq::MSG_REQUEST, srcName(i).c_str(), packetId(i), status.data(),
                               static_cast<uint32_t>(status.size()));
        int r;
        // The device drains its mailbox at once; a full one is a short wait.
        CBackoff backoff(1, 8);
        // Full and busy are retried without a limit, and the wait starts again at 1 ms for each
        // envelope.
        while ((r = device.Write(envelope.data(), static_cast<uint32_t>(envelope.size()))) == MAILBOX_FULL ||
               r == MAILBOX_BUSY)
            Sleep(backoff.Next());
        if (r != MAILBOX_OK) return false;
    }
    return true;
}

}  // namespace kqbench
