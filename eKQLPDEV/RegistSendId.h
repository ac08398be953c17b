// Which requests are sends, and the module's send id for each.
#pragma once
#include "DataList.h"
#include "KqResult.h"

#include <cstdint>
#include <memory>

// Initialised by position with the send id first, the reverse of Add's parameter order.
struct SendIdEntry {
    uint32_t sendId;
    uint32_t requestId;
};

class CRegistSendId {
public:
    CRegistSendId();
    ~CRegistSendId();
    CRegistSendId(const CRegistSendId&) = delete;
    CRegistSendId& operator=(const CRegistSendId&) = delete;

    KqResult Add(uint32_t requestId, uint32_t sendId);
    KqResult Find(uint32_t requestId, uint32_t* sendId);
    KqResult Remove(uint32_t requestId);
    unsigned Count();

private:
    // Test the result before touching m_dataList: it converts to false when the lock was not had.
    CListLock<SendIdEntry> Lock();

    // Null when the constructor found no memory.
    std::unique_ptr<CDataList<SendIdEntry>> m_dataList;
};
