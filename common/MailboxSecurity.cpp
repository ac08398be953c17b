#include "MailboxSecurity.h"

#include <sddl.h>

CMailboxSecurity::CMailboxSecurity() {
    // SY = local system, AU = authenticated users.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x120007;;;SY)(A;;0x120007;;;AU)",
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        m_descriptor.Reset(descriptor);
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = m_descriptor.Get();
    m_attributes.bInheritHandle = FALSE;
}
