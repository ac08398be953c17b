/*
 * Serves as the far end of a timed round trip. RunCommEcho sizes one answer buffer before it opens
 * the communicator, and Answer then sends that buffer back for each received message, from the
 * communicator's callback. The main thread meanwhile only sits in ServeLines, whose end closes the
 * communicator.
 */
#include "CommEcho.h"

#include "CCommunicator.h"
#include "ChildProcess.h"
#include "TermServ.h"
#include "eKQModule.h"

#include <vector>

namespace kqbench {

namespace {

struct Echo {
    CCommunicator comm;
    std::vector<unsigned char> answer;
};

int Answer(int kind, void* record, void* context) {
    if (kind != KIND_RECEIVED) return HANDLER_LEFT_IT;
    Echo* echo = static_cast<Echo*>(context);
    const ReceivedMessage* m = static_cast<const ReceivedMessage*>(record);
    if (m->dataLength >= 4) std::copy(m->data, m->data + 4, echo->answer.begin());
    echo->comm.Send(ekq::MSG_RESPONSE, m->packetId, m->srcName, echo->answer.data(),
                    static_cast<uint32_t>(echo->answer.size()));
    return HANDLER_TOOK_IT;
}

}  // namespace

int RunCommEcho(const PeerOptions& peer) {
    static Echo echo;
    size_t bytes = peer.bytes;
    // At least a whole header, so the subtraction below cannot wrap: a size under
    // kResponseHeaderSize gives a bare header with code 0.
    echo.answer.assign(bytes < ekq::kResponseHeaderSize ? ekq::kResponseHeaderSize : bytes, 0);
    // A response: command word (copied from the request), code = result bytes.
    ekq::PutU32(echo.answer.data() + ekq::kAnswerCodeOffset, static_cast<uint32_t>(echo.answer.size() - ekq::kResponseHeaderSize));
    if (echo.comm.Create(peer.name.c_str(), 8192, SCOPE_GLOBAL, &Answer, &echo) != COMM_OK) {
        Reply("error communicator not created");
        return 1;
    }
    Reply("ready");
    ServeLines([](const std::string&) { return std::string("error the echo takes no commands"); });
    echo.comm.Close(false);
    return 0;
}

}  // namespace kqbench
