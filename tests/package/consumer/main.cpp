// Creates a communicator and sends a status request to a device that is not
// there: the protocol header builds the request, the communicator reports
// the delivery.
#include "CCommunicator.h"
#include "eKQModule.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Sends one status request to a mailbox that does not exist and returns 0 only if delivery status
// 1 is reported within 30 seconds. Create gets the Delivery as context; OnEvent stores the status
// there, then signals the event main waits on.
struct Delivery {
    HANDLE done = nullptr;
    int status = -1;
};

int OnEvent(int kind, void* record, void* context) {
    if (kind != 1) return 0;
    Delivery* d = static_cast<Delivery*>(context);
    d->status = static_cast<SendResult*>(record)->status;
    // Signalled after the status is stored, so main does not wake to the old value.
    SetEvent(d->done);
    return 0;
}

}  // namespace

int main() {
    // Declared before the communicator, so it is destroyed after it and the callback's context
    // outlives it.
    Delivery delivery;
    delivery.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CCommunicator communicator;
    // The process id keeps runs at the same time apart.
    const std::string name = "kqconsumer-" + std::to_string(GetCurrentProcessId());
    int rc = communicator.Create(name.c_str(), -1, 1, OnEvent, &delivery);
    if (rc != 0) {
        std::printf("consumer: cannot create communicator %s (%d)\n", name.c_str(), rc);
        return 1;
    }
    unsigned char request[300];
    size_t length = ekq::BuildStatus(request, sizeof request, 0, "LPT Printer A");
    rc = communicator.Send(ekq::MSG_REQUEST, 1, "KqConsumerNoDevice", request, static_cast<uint32_t>(length));
    bool told = rc == 0 && WaitForSingleObject(delivery.done, 30000) == WAIT_OBJECT_0;
    communicator.Close(false);
    if (!told || delivery.status != 1) {
        std::printf("consumer: send %d, delivery status %d; expected 1 (no such mailbox)\n", rc, delivery.status);
        return 1;
    }
    std::printf("consumer: %zu-byte status request, delivery status 1 (no such mailbox), as expected\n", length);
    return 0;
}
