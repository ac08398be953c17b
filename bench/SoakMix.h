// The soak's mix of requests and what each one must be answered with. No
// system calls, so the expectations can be checked anywhere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kqbench {

enum class Outcome {
    Success,        // a response with the request's command word and a code >= 0
    SuccessOrFail,  // as Success, or a provider failure scripted by the soak
    Failure,        // a response with the request's command word and this failing code
    Refusal,        // the 4-byte refusal of request data that is too short
};

struct MixRequest {
    const char* label;
    std::vector<unsigned char> data;
    Outcome outcome;
    uint32_t code;            // the code expected for Failure and Refusal
    bool notification;        // a send: a notification follows its response
    uint32_t sendId;
    std::string resolvedName;  // resolve: the name the response must carry
};

// The i-th request of the mix (it cycles through every kind of request).
MixRequest MixEntry(unsigned i, uint32_t sendId);
unsigned MixSize();

// Checks one response or refusal; "" when it is what the request asks for,
// else what is wrong.
std::string CheckResponse(const MixRequest& r, uint32_t type, const unsigned char* data, size_t length);
// Checks the notification of a send.
std::string CheckNotification(const MixRequest& r, uint32_t type, const unsigned char* data, size_t length);

// The failure the orchestrator scripts into the provider now and then (a
// status request that the provider answers with its error -3).
constexpr uint32_t kScriptedFailure = 0xFF010003u;

}  // namespace kqbench
