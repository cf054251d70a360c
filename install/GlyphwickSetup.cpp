// Run by the installer, never by hand, from its Binary table (so the code
// that runs is always the package's own version), and so a program of the
// GUI subsystem with no window: Windows opens no console window while the
// installer waits. DIR is the install folder.
//   GlyphwickSetup register DIR [IDS]
//                                  deferred, after the files are in place
//                                  (install, upgrade, repair), and as the
//                                  rollback of unregister: keeps IDS (the
//                                  allowed ids as the installer read them
//                                  when it began, before an older version
//                                  was removed) among the allowed ids,
//                                  writes the manifest from them and points
//                                  the browsers' keys at it, remembering a
//                                  registration it replaces
//   GlyphwickSetup undo-register DIR [IDS]
//                                  the rollback of register on a first
//                                  install: removes the keys that point at
//                                  DIR's manifest (putting back what they
//                                  replaced) and the manifest, and leaves
//                                  the allowed ids exactly IDS, as the
//                                  installer read them when it began
//   GlyphwickSetup unregister DIR [PRODUCT]
//                                  deferred, before the files go, when the
//                                  user removes the product: removes the keys
//                                  that point at DIR's manifest (putting
//                                  back what they replaced) and the
//                                  manifest, and the allowed ids once no
//                                  key is left. When PRODUCT is given and
//                                  another product of ours is installed (it
//                                  replaced this one before removing it),
//                                  the registration is that product's and
//                                  is left alone.
//   GlyphwickSetup stop-helper [DIR]
//                                  ends the helper of DIR (as GlyphwickRegister
//                                  stop-helper does from a command prompt)
#include <windows.h>

#include <msi.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "HelperStop.h"
#include "Registry.h"

using namespace glyphwick;
using namespace glyphwick::install;

namespace {

bool AnotherProductInstalled(const std::wstring& self)
{
    wchar_t code[39];
    for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) {
        if (lstrcmpiW(code, self.c_str()) != 0) {
            return true;
        }
    }
    return false;
}

// The folder as the installer gives it, ending in a backslash (the command
// line doubles the folder's last backslash, so that it does not escape the
// closing quote).
std::wstring FolderArgument(const wchar_t* text)
{
    std::wstring dir = text;
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') {
        dir += L'\\';
    }
    return dir;
}

std::vector<std::string> SplitIds(const std::string& text)
{
    std::vector<std::string> ids;
    std::string id;
    for (const char c : text + " ") {
        if (c == ' ') {
            if (!id.empty()) {
                ids.push_back(id);
            }
            id.clear();
        } else {
            id += c;
        }
    }
    return ids;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 2;
    }
    const std::wstring command = argc > 1 ? argv[1] : L"";
    const std::wstring dir = argc > 2 ? FolderArgument(argv[2]) : ExeFolder();
    const std::wstring extra = argc > 3 ? argv[3] : L"";
    LocalFree(argv);

    std::vector<std::string> ids;
    for (const std::string& id : SplitIds(Utf8FromWide(extra))) {
        if (IsExtensionId(id)) {
            ids.push_back(id);
        }
    }
    if (command == L"register") {
        if ((!ids.empty() && !StoreIds(ids)) || !WriteManifest(dir)) {
            return 1;
        }
        return PointKeysAt(ManifestPath(dir)).empty() ? 0 : 1;
    }
    if (command == L"undo-register") {
        RemoveRegistration(ManifestPath(dir), true);
        return RestoreStoredIds(ids) ? 0 : 1;
    }
    if (command == L"unregister") {
        if (extra.empty() || !AnotherProductInstalled(extra)) {
            RemoveRegistration(ManifestPath(dir), false);
        }
        return 0;
    }
    if (command == L"stop-helper") {
        return StopHelper(dir) == StopResult::StillRunning ? 1 : 0;
    }
    return 2;
}
