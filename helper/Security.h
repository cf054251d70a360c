// Access control for the icon pipe's instances.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace glyphwick {

// A security attributes record whose descriptor grants `accessMask` to the
// user the helper runs as, and to no one else. nullptr on failure.
PSECURITY_ATTRIBUTES BuildSecurityAttributes(DWORD accessMask);

// Releases a record made by BuildSecurityAttributes, with its descriptor and list.
void FreeSecurityAttributes(PSECURITY_ATTRIBUTES attributes);

// The integrity level of a process, or of this one; none when it cannot be read.
std::optional<std::uint32_t> ProcessIntegrityLevel(DWORD processId);
std::optional<std::uint32_t> OwnIntegrityLevel();

struct SecurityAttributesDeleter {
    void operator()(PSECURITY_ATTRIBUTES attributes) const { FreeSecurityAttributes(attributes); }
};
using SecurityAttributesPtr = std::unique_ptr<SECURITY_ATTRIBUTES, SecurityAttributesDeleter>;

}  // namespace glyphwick
