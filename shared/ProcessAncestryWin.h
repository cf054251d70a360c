// The system's side of BrowserAncestry.h: what Windows says of a process.
#pragma once

#include <windows.h>

#include "BrowserAncestry.h"
#include "UniqueHandle.h"
#include "Win32Support.h"

namespace glyphwick {

class Win32ProcessLookup final : public ProcessLookup {
public:
    std::optional<ProcessFacts> Facts(std::uint32_t processId) override
    {
        const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
        if (!process) {
            return std::nullopt;
        }
        ProcessFacts facts;
        FILETIME created{};
        FILETIME unused{};
        if (!GetProcessTimes(process.get(), &created, &unused, &unused, &unused)) {
            return std::nullopt;
        }
        facts.createdAt = static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
        const std::wstring path = ProcessImagePath(process.get());
        facts.imageName = path.substr(path.find_last_of(L"\\/") + 1);
        facts.parentId = ParentProcessId(process.get());
        return facts;
    }

private:
    // NtQueryInformationProcess's ProcessBasicInformation (class 0), as
    // documented; the SDKs name its last field differently.
    struct BasicInformation {
        LONG exitStatus;
        PVOID pebBaseAddress;
        ULONG_PTR affinityMask;
        LONG basePriority;
        ULONG_PTR uniqueProcessId;
        ULONG_PTR inheritedFromUniqueProcessId;
    };
    using QueryProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

    static std::uint32_t ParentProcessId(HANDLE process)
    {
        static const auto query = reinterpret_cast<QueryProcess>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
        BasicInformation basic{};
        if (query == nullptr || query(process, 0, &basic, sizeof(basic), nullptr) != 0) {
            return 0;
        }
        return static_cast<std::uint32_t>(basic.inheritedFromUniqueProcessId);
    }
};

}  // namespace glyphwick
