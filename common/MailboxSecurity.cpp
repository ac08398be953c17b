#include "MailboxSecurity.h"

#include <sddl.h>

CMailboxSecurity::CMailboxSecurity() {
    // SY = local system, AU = authenticated users.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x120007;;;SY)(A;;0x120007;;;AU)",
                                                              SDDL_REVISION_1, &m_descriptor, nullptr))
        m_descriptor = nullptr;
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = m_descriptor;
    m_attributes.bInheritHandle = FALSE;
}

CMailboxSecurity::~CMailboxSecurity() {
    if (m_descriptor) LocalFree(m_descriptor);
}
