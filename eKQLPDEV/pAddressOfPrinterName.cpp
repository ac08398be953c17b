#include "pAddressOfPrinterName.h"

#include "AsciiCase.h"
#include "DeviceTexts.h"
#include "Trace.h"

#include <cstring>
#include <new>

namespace {

const size_t kMaxText = sizeof(AddressEntry::address) - 1;  // 254 characters
static_assert(sizeof(AddressEntry::address) == sizeof(AddressEntry::printerName), "same field size");

const DWORD kLockWaitMs = 5000;

// The list's lock for one operation, traced when it is not had.
CListLock<AddressEntry> Lock(CDataList<AddressEntry>* list) {
    CListLock<AddressEntry> lock(list, kLockWaitMs);
    if (!lock) KQTRACE(KQ_CAT_LIB, kqdev::text::kAddressesNoLock);
    return lock;
}

AddressEntry* FindEntry(CDataList<AddressEntry>* list, const char* printerName) {
    for (AddressEntry* e = list->First(); e; e = list->Next())
        if (kq::EqualNoCase(e->printerName, printerName)) return e;
    return nullptr;
}

} // namespace

CpAddressOfPrinterName::CpAddressOfPrinterName() : m_dataList(new (std::nothrow) CDataList<AddressEntry>()) {}

CpAddressOfPrinterName::~CpAddressOfPrinterName() = default;

KqResult CpAddressOfPrinterName::Store(const char* address, const char* printerName) {
    if (!address || !printerName) return KQ_FAILED;
    // A longer text would not fit its 255-byte field; cutting it could make
    // two printers share an entry or store a wrong address, so it is refused.
    const size_t addressLength = strnlen(address, kMaxText + 1);
    if (addressLength > kMaxText || strnlen(printerName, kMaxText + 1) > kMaxText) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kAddressesTooLong);
        return KQ_FAILED;
    }
    auto lock = Lock(m_dataList.get());
    if (!lock) return KQ_FAILED;
    if (AddressEntry* e = FindEntry(m_dataList.get(), printerName)) {
        std::memcpy(e->address, address, addressLength + 1);
        return KQ_DONE;
    }
    std::unique_ptr<AddressEntry> e(new (std::nothrow) AddressEntry());
    if (!e) return KQ_FAILED;
    std::memcpy(e->address, address, addressLength + 1);
    std::strcpy(e->printerName, printerName);
    if (!m_dataList->Append(e.get())) return KQ_FAILED;
    (void)e.release();  // the list's now
    return KQ_DONE;
}

KqResult CpAddressOfPrinterName::Lookup(const char* printerName, char* buffer, size_t bufferSize) {
    if (!printerName || !buffer || bufferSize == 0) return KQ_FAILED;
    auto lock = Lock(m_dataList.get());
    if (!lock) return KQ_FAILED;
    const AddressEntry* e = FindEntry(m_dataList.get(), printerName);
    if (!e) return KQ_FAILED;
    // An address that does not fit would arrive cut, that is wrong: report
    // the name as unknown so that the caller asks the provider afresh.
    const size_t n = strnlen(e->address, kMaxText);
    if (n >= bufferSize) return KQ_FAILED;
    std::memcpy(buffer, e->address, n + 1);
    return KQ_DONE;
}

unsigned CpAddressOfPrinterName::Count() {
    auto lock = Lock(m_dataList.get());
    return lock ? m_dataList->Count() : 0;
}
