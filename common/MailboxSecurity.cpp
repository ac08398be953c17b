/*
 * Builds the access rules for a mailbox's kernel objects and tells whether an existing object is
 * owned by this account. The constructor keeps the descriptor and points the attributes at it; the
 * ownership test shares no state with the class.
 */
#include "MailboxSecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include <initializer_list>

CMailboxSecurity::CMailboxSecurity() {
    // SY = local system, AU = authenticated users.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The mask is the value of KQ_MAILBOX_ACCESS written out again, so the two must change
    // together.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x120007;;;SY)(A;;0x120007;;;AU)",
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        m_descriptor.Reset(descriptor);
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = m_descriptor.Get();
    m_attributes.bInheritHandle = FALSE;
}

namespace {
// The SID of the given kind (TokenUser or TokenOwner) in buffer, or null.
PSID TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD size) {
    DWORD needed = 0;
    if (!GetTokenInformation(token, kind, buffer, size, &needed)) return nullptr;
    // The SID lies inside buffer, so it lasts only until the next call fills that buffer.
    return kind == TokenUser ? static_cast<TOKEN_USER*>(buffer)->User.Sid : static_cast<TOKEN_OWNER*>(buffer)->Owner;
}
}  // namespace

bool MadeByThisAccount(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    // owner points into this block, which must stay allocated until the last EqualSid.
    kq::UniqueLocalMemory held(descriptor);
    if (!owner) return true;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    kq::UniqueKernelHandle token(raw);
    // A SID takes at most 68 bytes.
    alignas(8) unsigned char buffer[256];
    // An elevated administrator's objects are often owned by the Administrators group, which the
    // TokenUser pass would not match.
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        PSID ours = TokenSid(token.Get(), kind, buffer, sizeof buffer);
        if (ours && EqualSid(owner, ours)) return true;
    }
    return false;
}
