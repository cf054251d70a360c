// Registers glyphwickhost.exe as a native messaging host for the current user:
//   GlyphwickRegister install EXTENSION_ID [EXTENSION_ID ...]
//   GlyphwickRegister uninstall
//   GlyphwickRegister stop-helper
// install keeps the given ids (with those allowed before), writes
// com.glyphwick.host.json beside the programs allowing the sample extension
// and every kept id, and points each browser's per-user NativeMessagingHosts
// key at it; a key it replaces is put back when ours is removed. uninstall
// removes the keys that point at that file, and the file; once no key of
// ours is left, the kept ids go too. stop-helper asks a running helper to end
// as if its log window were closed, so it gives the windows their icons back,
// and ends it by force when it does not answer.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "HelperStop.h"
#include "Registry.h"

using namespace glyphwick;
using namespace glyphwick::install;

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: GlyphwickRegister install EXTENSION_ID [EXTENSION_ID ...]\n"
                 "       GlyphwickRegister uninstall\n"
                 "       GlyphwickRegister stop-helper\n"
                 "An extension id is the 32 letters (a to p) shown on the browser's extensions page.\n");
    return 2;
}

int Install(const std::vector<std::string>& ids, const std::wstring& dir)
{
    if (ids.empty()) {
        std::fprintf(stderr, "GlyphwickRegister: no extension id given\n");
        return Usage();
    }
    for (const std::string& id : ids) {
        if (!IsExtensionId(id)) {
            std::fprintf(stderr, "GlyphwickRegister: \"%s\" is not an extension id (32 letters a to p)\n", id.c_str());
            return 2;
        }
    }
    const std::wstring host = dir + L"glyphwickhost.exe";
    if (GetFileAttributesW(host.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "GlyphwickRegister: %s is missing; keep this program beside it\n", Utf8FromWide(host).c_str());
        return 1;
    }
    // Kept outside the manifest, so that reinstalling or upgrading, which
    // writes the manifest anew, keeps every id the user allowed.
    if (!StoreIds(ids)) {
        const DWORD error = GetLastError();
        if (error == ERROR_TOO_MANY_NAMES) {
            std::fprintf(stderr,
                         "GlyphwickRegister: at most %u extension ids can be allowed besides the sample's; "
                         "remove the registration (uninstall) and allow the ones you use\n",
                         static_cast<unsigned>(kMaxAllowedIds));
            return 2;
        }
        std::fprintf(stderr, "GlyphwickRegister: cannot keep the ids under HKEY_CURRENT_USER\\%s (error %lu)\n",
                     Utf8FromWide(kAllowedIdsKey).c_str(), error);
        return 1;
    }
    const std::wstring manifest = ManifestPath(dir);
    if (!WriteManifest(dir)) {
        std::fprintf(stderr, "GlyphwickRegister: cannot write %s (error %lu)\n", Utf8FromWide(manifest).c_str(),
                     GetLastError());
        return 1;
    }
    std::printf("wrote %s\n", Utf8FromWide(manifest).c_str());
    for (const std::string& id : AllowedIds(StoredIds())) {
        std::printf("allowed chrome-extension://%s/\n", id.c_str());
    }
    const std::vector<std::string> failed = PointKeysAt(manifest);
    for (const Browser& browser : Browsers()) {
        if (std::find(failed.begin(), failed.end(), browser.name) != failed.end()) {
            std::fprintf(stderr, "GlyphwickRegister: cannot register for %s\n", browser.name);
        } else {
            std::printf("registered %s for %s%s\n", kHostName, browser.name,
                        std::string(browser.name) == "Google Chrome" ? " (Brave and Vivaldi read this key too)" : "");
        }
    }
    return failed.empty() ? 0 : 1;
}

int Uninstall(const std::wstring& manifest)
{
    std::vector<std::string> leftAlone;
    RemoveRegistration(manifest, false, &leftAlone);
    for (const std::string& name : leftAlone) {
        std::printf("left %s alone: it points at another manifest\n", name.c_str());
    }
    std::printf("unregistered %s where it pointed at %s\n", kHostName, Utf8FromWide(manifest).c_str());
    return 0;
}

int Stop(const std::wstring& dir)
{
    switch (StopHelper(dir)) {
    case StopResult::NotRunning:
        return 0;
    case StopResult::Closed:
        std::printf("stopped the helper\n");
        return 0;
    case StopResult::Ended:
        std::printf("the helper did not answer within %lu ms and was ended\n", kPoliteStopMs);
        return 0;
    case StopResult::StillRunning:
        break;
    }
    std::fprintf(stderr, "GlyphwickRegister: the helper did not end\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::wstring dir = ExeFolder();
    const std::string command = argv[1];
    if (command == "install") {
        return Install(std::vector<std::string>(argv + 2, argv + argc), dir);
    }
    if (command == "uninstall" && argc == 2) {
        return Uninstall(ManifestPath(dir));
    }
    if (command == "stop-helper" && argc == 2) {
        return Stop(dir);
    }
    return Usage();
}
