// Security attributes for a mailbox's three objects: the local system and
// every authenticated account may open them, wait on and signal the mutex
// and the event, and map the segment for reading and writing, but not
// change their security or owner (nor delete them). And whether an object
// that exists already was made by this account.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>

// Granted to both: SYNCHRONIZE | READ_CONTROL | the object-specific bits
// 0x7 (mutex modify, event query/modify, section query/map write/map read).
constexpr DWORD KQ_MAILBOX_ACCESS = 0x00120007;

class CMailboxSecurity {
public:
    CMailboxSecurity();
    CMailboxSecurity(const CMailboxSecurity&) = delete;
    CMailboxSecurity& operator=(const CMailboxSecurity&) = delete;

    // Null when the descriptor could not be built.
    SECURITY_ATTRIBUTES* Attributes() { return m_descriptor ? &m_attributes : nullptr; }

private:
    kq::UniqueLocalMemory m_descriptor;
    SECURITY_ATTRIBUTES m_attributes{};
};

// True when the object's owner is this process's user or its default owner
// (a group of it); an object with no owner at all (Wine keeps none for one
// made without a descriptor) counts as this account's too. Needs
// READ_CONTROL on the handle.
bool MadeByThisAccount(HANDLE object);
