#include "Security.h"

#include <aclapi.h>

#include <vector>

#include "Win32Support.h"

namespace glyphwick {

namespace {

template <typename T>
struct LocalDeleter {
    void operator()(T* p) const { LocalFree(p); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalDeleter<T>>;

// A copy of the SID of the user this process runs as.
LocalPtr<void> CurrentUserSid()
{
    const std::vector<BYTE> sid = UserSidOf(GetCurrentProcess());
    if (sid.empty()) {
        return nullptr;
    }
    const auto sidSize = static_cast<DWORD>(sid.size());
    LocalPtr<void> copy(LocalAlloc(LPTR, sidSize));
    if (!copy || !CopySid(sidSize, copy.get(), const_cast<BYTE*>(sid.data()))) {
        return nullptr;
    }
    return copy;
}

std::optional<std::uint32_t> IntegrityLevelOf(HANDLE process)
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) {
        return std::nullopt;
    }
    const UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1u));
}

}  // namespace

std::optional<std::uint32_t> ProcessIntegrityLevel(DWORD processId)
{
    if (processId == GetCurrentProcessId()) {
        return OwnIntegrityLevel();
    }
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return std::nullopt;
    }
    return IntegrityLevelOf(process.get());
}

std::optional<std::uint32_t> OwnIntegrityLevel()
{
    static const std::optional<std::uint32_t> level = IntegrityLevelOf(GetCurrentProcess());
    return level;
}

PSECURITY_ATTRIBUTES BuildSecurityAttributes(DWORD accessMask)
{
    LocalPtr<void> sid = CurrentUserSid();
    if (!sid) {
        return nullptr;
    }

    EXPLICIT_ACCESS_A access{};
    access.grfAccessPermissions = accessMask;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPSTR>(sid.get());

    PACL rawAcl = nullptr;
    if (SetEntriesInAclA(1, &access, nullptr, &rawAcl) != ERROR_SUCCESS) {
        return nullptr;
    }
    LocalPtr<ACL> acl(rawAcl);

    LocalPtr<void> descriptor(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (!descriptor ||
        !InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(descriptor.get(), TRUE, acl.get(), FALSE)) {
        return nullptr;
    }

    auto* attributes = static_cast<PSECURITY_ATTRIBUTES>(LocalAlloc(LPTR, sizeof(SECURITY_ATTRIBUTES)));
    if (attributes == nullptr) {
        return nullptr;
    }
    attributes->nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes->lpSecurityDescriptor = descriptor.release();
    attributes->bInheritHandle = FALSE;
    acl.release();  // owned by the descriptor from here on
    return attributes;
}

void FreeSecurityAttributes(PSECURITY_ATTRIBUTES attributes)
{
    if (attributes == nullptr) {
        return;
    }
    if (auto* descriptor = attributes->lpSecurityDescriptor) {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        if (GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) && present) {
            LocalFree(acl);
        }
        LocalFree(descriptor);
    }
    LocalFree(attributes);
}

}  // namespace glyphwick
