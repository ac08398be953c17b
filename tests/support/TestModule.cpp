/*
 * Turns the callbacks of a CCommunicator into queues a test can wait on. Handler copies each
 * received message into m_answers and each send status into m_deliveries under m_lock, then wakes
 * m_changed, on which the Wait functions block. The answer event mirrors whether m_answers holds
 * anything, so code that adds or takes answers updates it with the lock still held. SendRaw uses
 * none of this: it builds the envelope itself and runs its own CSender.
 */
#include "TestModule.h"

#include "CCommunicator.h"
#include "Sender.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace kqtest {

namespace {

std::atomic<unsigned> g_instances{0};

// Big enough for any answer the device gives in the tests.
const int kModuleSize = 0x10000;

// Process id and counter keep names apart across processes and within one, for example "TM1234_1"
// then "TM1234_2". The longest form, two ten-digit numbers, takes 24 bytes with its terminator.
std::string UniqueModuleName() {
    char name[32];
    std::snprintf(name, sizeof name, "TM%lu_%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  g_instances.fetch_add(1) + 1);
    return name;
}

} // namespace

Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes bytes;
    for (uint32_t w : words) AppendWord(bytes, w);
    return bytes;
}

void AppendWord(Bytes& bytes, uint32_t word) {
    // Grows first, then writes into the last four bytes: with 5 bytes present the word lands at
    // offset 5, so no alignment is assumed.
    bytes.resize(bytes.size() + 4);
    ekq::PutU32(bytes.data() + bytes.size() - 4, word);
}

void AppendText(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

uint32_t Message::Word(size_t offset) const {
    // Subtracting after the first test avoids the wrap that offset + 4 could have. With 6 bytes of
    // data, offset 2 is readable and offset 4 gives 0, as only 2 bytes remain.
    if (offset > data.size() || data.size() - offset < 4) return 0;
    return ekq::GetU32(data.data() + offset);
}

std::string Message::Describe() const {
    std::string s = "type=" + std::to_string(type) + " src=" + srcName + " packet=" + std::to_string(packetId) +
                    " data=[";
    char hex[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", data[i]);
        s += hex;
    }
    return s + "]";
}

TestModule::TestModule() : TestModule(UniqueModuleName()) {}

TestModule::TestModule(const std::string& name)
    : m_name(name), m_answerEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    Create(kModuleSize);
}

TestModule::~TestModule() {
    // The handler threads end before the queues they fill go away.
    if (m_communicator) m_communicator->Close(false);
    // Members are destroyed in reverse order, and the communicator is declared before the lock and
    // the queues, so it would outlive them without this reset.
    m_communicator.reset();
}

void TestModule::Create(int size) {
    m_communicator = std::make_unique<CCommunicator>();
    // Called from the constructor body, when all members exist, because callbacks may use the
    // queues as soon as the communicator runs. A failure is kept in m_createResult, and Send then
    // returns it.
    m_createResult = m_communicator->Create(m_name.c_str(), size, 1, &TestModule::HandlerEntry, this);
}

int TestModule::HandlerEntry(int kind, void* record, void* context) {
    return static_cast<TestModule*>(context)->Handler(kind, record);
}

int TestModule::Handler(int kind, void* record) {
    if (kind == 0) {
        const ReceivedMessage* in = static_cast<const ReceivedMessage*>(record);
        Message m;
        m.type = in->type;
        // A name that fills its field has no terminator, so the field size bounds the search.
        m.srcName.assign(in->srcName, strnlen(in->srcName, sizeof in->srcName));
        m.packetId = in->packetId;
        m.data.assign(in->data, in->data + in->dataLength);
        {
            auto held = m_lock.Lock();
            m_answers.push_back(std::move(m));
            // Set under the lock, so it cannot fall between a taker's check for an empty queue and
            // its ResetEvent, which would leave an answer queued with the event clear.
            SetEvent(m_answerEvent.Get());
        }
        // Waiters may want a delivery, any answer or one packet id; waking just one could pick a
        // thread this message does not serve.
        m_changed.WakeAll();
        return 1;
    }
    if (kind == 1) {
        const SendResult* r = static_cast<const SendResult*>(record);
        {
            auto held = m_lock.Lock();
            m_deliveries.push_back(r->status);
        }
        m_changed.WakeAll();
    }
    return 0;
}

uint32_t TestModule::NextPacketId() {
    auto held = m_lock.Lock();
    return m_nextPacketId++;
}

int TestModule::Send(uint32_t packetId, const Bytes& data, uint32_t type, const std::string& destination) {
    if (!Ok()) return m_createResult;
    return m_communicator->Send(type, packetId, destination.c_str(), data.data(), static_cast<uint32_t>(data.size()));
}

int TestModule::WaitDelivery(DWORD timeoutMs) {
    auto held = m_lock.Lock();
    // Statuses carry no packet id and come out in arrival order. Request does not take its own
    // status, so one it left behind is returned before that of a later send.
    if (!m_changed.WaitUntil(held, timeoutMs, [this] { return !m_deliveries.empty(); })) return -1;
    int32_t status = m_deliveries.front();
    m_deliveries.pop_front();
    return status;
}

std::optional<Message> TestModule::WaitAnswer(DWORD timeoutMs) {
    auto held = m_lock.Lock();
    if (!m_changed.WaitUntil(held, timeoutMs, [this] { return !m_answers.empty(); })) return std::nullopt;
    Message m = std::move(m_answers.front());
    m_answers.pop_front();
    if (m_answers.empty()) ResetEvent(m_answerEvent.Get());
    return m;
}

std::optional<Message> TestModule::WaitAnswerFor(uint32_t packetId, DWORD timeoutMs) {
    auto held = m_lock.Lock();
    std::deque<Message>::iterator found;
    // The search leaves its hit in found. It runs anew on each check because push_back invalidates
    // deque iterators, and the lock is held from the last check to the erase.
    auto has = [&] {
        for (found = m_answers.begin(); found != m_answers.end(); ++found)
            if (found->packetId == packetId) return true;
        return false;
    };
    if (!m_changed.WaitUntil(held, timeoutMs, has)) return std::nullopt;
    Message m = std::move(*found);
    m_answers.erase(found);
    if (m_answers.empty()) ResetEvent(m_answerEvent.Get());
    return m;
}

std::optional<Message> TestModule::Request(const Bytes& data, DWORD timeoutMs) {
    uint32_t packetId = NextPacketId();
    // An empty result therefore means either that the send was refused or that no answer with this
    // id came in time.
    if (Send(packetId, data) != 0) return std::nullopt;
    return WaitAnswerFor(packetId, timeoutMs);
}

size_t TestModule::Pending() {
    auto held = m_lock.Lock();
    return m_answers.size();
}

std::vector<Message> TestModule::TakeAll() {
    auto held = m_lock.Lock();
    std::vector<Message> all(std::make_move_iterator(m_answers.begin()), std::make_move_iterator(m_answers.end()));
    m_answers.clear();
    ResetEvent(m_answerEvent.Get());
    return all;
}

namespace {

struct RawOutcome {
    kq::CLock lock;
    kq::CCondition done;
    bool reported = false;
    int32_t status = -1;
};

void RawReport(const DeliveryReport& report, void* context) {
    RawOutcome* outcome = static_cast<RawOutcome*>(context);
    {
        auto held = outcome->lock.Lock();
        outcome->status = report.status;
        outcome->reported = true;
    }
    outcome->done.WakeAll();
}

} // namespace

int TestModule::SendRaw(const std::string& srcName, uint32_t type, uint32_t packetId, const Bytes& data,
                        const std::string& destination, DWORD timeoutMs) {
    // Zero-filled, so a source name shorter than 32 bytes is padded with zeros.
    Bytes envelope(ekq::kEnvelopeHeaderSize, 0);
    ekq::PutU32(&envelope[ekq::kEnvelopeTypeOffset], type);
    std::memcpy(&envelope[ekq::kEnvelopeSrcNameOffset], srcName.data(), srcName.size() < 32 ? srcName.size() : 32);
    ekq::PutU32(&envelope[ekq::kEnvelopePacketIdOffset], packetId);
    ekq::PutU32(&envelope[ekq::kEnvelopeDataLengthOffset], static_cast<uint32_t>(data.size()));
    envelope.insert(envelope.end(), data.begin(), data.end());

    // Declared before the sender and so destroyed after it, since RawReport writes through this
    // pointer.
    RawOutcome outcome;
    CSender sender;
    if (sender.Start(&RawReport, &outcome) != 0) return -1;
    int result = -1;
    if (sender.Enqueue(destination.c_str(), envelope.data(), static_cast<uint32_t>(envelope.size())) == 0) {
        auto held = outcome.lock.Lock();
        // The flag keeps a report that arrives before the wait begins from being missed.
        if (outcome.done.WaitUntil(held, timeoutMs, [&] { return outcome.reported; })) result = outcome.status;
    }
    sender.Stop(false);
    return result;
}

} // namespace kqtest
