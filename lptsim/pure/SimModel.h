// State of the simulated provider: printers, the reply queue, the scripted
// next results and the call counters. No locking and no system calls: the
// DLL layer holds its lock around every call and supplies the time.
#pragma once
#include "SimConfig.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace kqsim {

class SimModel {
public:
    // Connection queries name the printer behind this prefix (any case);
    // the provider interface defines it.
    explicit SimModel(std::string connectPrefix) : m_connectPrefix(std::move(connectPrefix)) {}

    enum Op { kConnect, kDeviceId, kStatus, kSend, kReceive, kCancel, kOpCount };

    // Replaces printers and provider values; clears queue, scripts and counters.
    void Configure(const SimSettings& settings);
    const SimSettings& Settings() const { return m_settings; }

    // Provider values to report now; later connection queries use these sizes.
    void Describe(int32_t* addressSize, int32_t* channelCapacity, int32_t* entryResult);

    // How long a connection query must stall before it runs (0: none).
    uint32_t TakeConnectDelay();
    // Milliseconds the request call that just ran must stall before returning.
    uint32_t TakeCallStall();
    int32_t GetConnectInfo(const char* name, char* address, void* channels);
    int32_t DeviceIDRequest(uint32_t requestId, const char* address, uint64_t now);
    int32_t StatusRequest(uint32_t requestId, const char* address, uint32_t parameter, uint64_t now);
    int32_t Send(uint32_t requestId, const char* address, uint32_t parameter, const void* data, int32_t length,
                 uint64_t now);

    enum Take { kDelivered, kWaitUntil, kEmpty };
    // One attempt of KQPReceive. kDelivered: *result, *requestId and *size
    // are set. kWaitUntil: nothing ready before *wakeAt. kEmpty: nothing queued.
    Take TryReceive(uint64_t now, uint32_t* requestId, void* buffer, uint32_t* size, int32_t* result,
                    uint64_t* wakeAt);
    void Cancel();

    // One command of the control language (KQSimControl.h); false with
    // "error: ..." in reply when it is not understood.
    bool Command(const std::string& line, uint64_t now, std::string& reply);

private:
    struct Script {
        enum Kind { kRefuse, kFail, kDelay, kReply, kSize, kDrop, kUnterminated, kStall, kHuge, kRefuseAndReply } kind =
            kRefuse;
        int64_t value = 0;
        int64_t value2 = 0;
        std::vector<uint8_t> bytes;
    };
    struct Reply {
        uint32_t requestId = 0;
        int32_t result = 0;
        std::vector<uint8_t> bytes;
        uint64_t readyAt = 0;
        uint32_t claim = 0;  // non-zero: one -5 claiming this size, then gone
        uint32_t huge = 0;   // non-zero: this many pattern bytes, made when fetched
    };
    struct Counters {
        uint32_t calls[kOpCount] = {};
    };
    struct LastCall {
        uint32_t parameter = 0;
        std::vector<uint8_t> data;
        bool any = false;
    };

    int FindPrinterByName(const char* name) const;
    int FindPrinterByAddress(const char* address) const;
    void Count(Op op, int printer);
    // Shared part of the three request operations.
    int32_t Accept(Op op, uint32_t requestId, int printer, std::vector<uint8_t> bytes, uint64_t now);
    bool NextCommand(const std::vector<std::string>& words, std::string& reply);
    bool PushCommand(const std::vector<std::string>& words, uint64_t now, std::string& reply);
    bool FloodCommand(const std::vector<std::string>& words, std::string& reply);
    // A flooding provider: whenever no reply is ready, one more is made up.
    void Flood(uint64_t now);

    std::string m_connectPrefix;
    SimSettings m_settings;
    int32_t m_reportedAddressSize = 0;
    int32_t m_reportedCapacity = 0;
    std::deque<Reply> m_queue;
    std::deque<Script> m_scripts[kOpCount];
    Counters m_total;
    std::vector<Counters> m_perPrinter;
    std::vector<LastCall> m_lastSend;
    std::vector<LastCall> m_lastStatus;
    uint32_t m_pendingCancels = 0;
    uint32_t m_callStall = 0;
    struct FloodState {
        uint32_t claim = 0;  // non-zero: each made-up reply claims this size once
        uint32_t huge = 0;   // non-zero: each is this many bytes
        uint32_t nextId = kFirstFloodId;
    } m_flood;
    // Far from the ids the device hands out, which start near the tick count.
    static constexpr uint32_t kFirstFloodId = 0xF1000000u;
};

}  // namespace kqsim
