// What registering the host with browsers writes. Plain C++.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphwick::install {

inline constexpr char kHostName[] = "com.glyphwick.host";

// The MSI's UpgradeCode (packaging/Glyphwick.wxs): every build of the package has it.
inline constexpr wchar_t kUpgradeCode[] = L"{14BAF5F7-AB2E-493E-B330-9EA6D1AC41F3}";

// The id of the sample extension that ships with Glyphwick: fixed by the
// public key in extension/manifest.json.
inline constexpr char kSampleExtensionId[] = "dbjgknfaalnnifhmcbjgnfmnhoneccoc";

struct Browser {
    const char* name;
    const char* keyPath;  // under HKEY_CURRENT_USER
};

// The browsers whose per-user NativeMessagingHosts key is written.
const std::vector<Browser>& Browsers();

// 32 letters from a to p: what Chromium makes of an extension's key.
bool IsExtensionId(std::string_view id);

// Lowercase letters, digits, '_' and '.', not starting or ending with '.' and without "..".
bool IsHostName(std::string_view name);

// The most extension ids a registration keeps besides the sample's: a
// manifest stays small and quick to write.
inline constexpr std::size_t kMaxAllowedIds = 64;

// Whether a browser key's path may be another registration, to be
// remembered and put back when ours goes: only an absolute path on a local
// drive ("X:\...", never a UNC or device path, which could wait on the
// network) to a ".json" file, and not inside another user's profile
// (`profilesDir` holds every profile, `ownProfile` is this user's). Whether
// it is a regular file that exists is the caller's to check.
bool MayBeOtherRegistration(std::wstring_view path, std::wstring_view profilesDir, std::wstring_view ownProfile);

// The ids a registration allows: the sample extension's, then each given id
// once, in order.
std::vector<std::string> AllowedIds(const std::vector<std::string>& given);

// The native messaging host manifest for `hostPath`, allowing each extension id.
std::string HostManifestJson(std::string_view name, std::string_view hostPath, const std::vector<std::string>& ids);

// What `GlyphwickRegister status` found for this copy: per browser, where
// its key points; the ids allowed; the helper running, if any.
struct BrowserKeyStatus {
    std::string browser;
    std::string manifest;         // where the key points, "" when there is no key
    bool pointsHere = false;      // at this copy's manifest
    bool manifestExists = false;  // the file it points at is there
};
struct HelperStatus {
    std::string runId;  // "PID-STARTTIME", as the helper names its run
    std::string file;
    std::string version;  // "" when its file has none
};
struct CopyStatus {
    std::string version;
    std::string folder;
    bool hostHere = false;
    std::vector<BrowserKeyStatus> browsers;
    std::vector<std::string> ids;  // allowed, the sample's first
    std::optional<HelperStatus> helper;
};
struct StatusReport {
    std::vector<std::string> lines;
    bool ready = false;  // a browser is registered for this copy's host, which is there
};
StatusReport DescribeStatus(const CopyStatus& status);

}  // namespace glyphwick::install
