// Where each accepted request came from, under the request id it was given.
#pragma once
#include "DataList.h"
#include "KqResult.h"

#include <cstdint>
#include <memory>

struct DestinationEntry {
    uint32_t requestId;
    char srcName[32];
    uint32_t packetId;
    uint32_t commandType;
};

class CDestinationOfID {
public:
    CDestinationOfID();                            // seeded from GetTickCount
    explicit CDestinationOfID(uint32_t tickCount);  // seeded from the given tick count
    ~CDestinationOfID();
    CDestinationOfID(const CDestinationOfID&) = delete;
    CDestinationOfID& operator=(const CDestinationOfID&) = delete;

    static uint32_t SeedFromTick(uint32_t tickCount);

    KqResult Add(uint32_t* requestId, const char* srcName, uint32_t packetId, uint32_t commandType);
    KqResult Find(uint32_t requestId, char* destination /* 32 chars */, uint32_t* packetId, uint32_t* commandType);
    KqResult Delete(uint32_t requestId);
    void Release(const char* name);
    unsigned Count();

    // The marker that Release writes over a module's name.
    static bool IsReleasedName(const char* name);

    // For tests of the list mechanics and of the id wrap.
    CDataList<DestinationEntry>* List() { return m_DataList.get(); }
    void SetLastIdForTest(uint32_t id) { m_counter = id; }

private:
    CListLock<DestinationEntry> Lock();

    uint32_t m_counter = 0;
    std::unique_ptr<CDataList<DestinationEntry>> m_DataList;
};
