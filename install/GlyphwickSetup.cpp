// Run by the installer, never by hand, and so a program of the GUI subsystem
// with no window: Windows opens no console window while the installer waits.
//   GlyphwickSetup installed       after the files are in place (install,
//                                  upgrade, repair): writes the manifest
//                                  from the ids the user allowed and points
//                                  the browsers' keys at it
//   GlyphwickSetup upgrading       in a newer package that found an older
//                                  one, before that one is removed: marks
//                                  that the allowed ids are to stay
//   GlyphwickSetup removing PRODUCT [UPGRADING]
//                                  before the files go: ends the helper,
//                                  removes the keys that point at this
//                                  folder's manifest (putting back what they
//                                  replaced) and the manifest; the allowed
//                                  ids stay when UPGRADING (the product
//                                  replacing this one) is given or the mark
//                                  is there. When another product of ours is
//                                  already installed (it replaced this one
//                                  before removing it), the registration is
//                                  that product's and is left alone.
//   GlyphwickSetup stop-helper     ends the helper only (as GlyphwickRegister
//                                  stop-helper does from a command prompt)
#include <windows.h>

#include <msi.h>
#include <shellapi.h>

#include <string>

#include "HelperStop.h"
#include "Registry.h"

using namespace glyphwick::install;

namespace {

constexpr wchar_t kGlyphwickKey[] = L"Software\\Glyphwick";
constexpr wchar_t kUpgradingMark[] = L"Upgrading";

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

bool TakeUpgradingMark()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const bool marked = RegGetValueW(HKEY_CURRENT_USER, kGlyphwickKey, kUpgradingMark, RRF_RT_REG_DWORD, nullptr,
                                     &value, &size) == ERROR_SUCCESS;
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kGlyphwickKey, kUpgradingMark);
    return marked;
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
    const std::wstring product = argc > 2 ? argv[2] : L"";
    const bool upgrading = argc > 3 && argv[3][0] != L'\0';
    LocalFree(argv);

    const std::wstring dir = OwnDir();
    if (command == L"installed") {
        TakeUpgradingMark();
        if (!WriteManifest(dir)) {
            return 1;
        }
        return PointKeysAt(ManifestPath(dir)).empty() ? 0 : 1;
    }
    if (command == L"upgrading") {
        const DWORD one = 1;
        return RegSetKeyValueW(HKEY_CURRENT_USER, kGlyphwickKey, kUpgradingMark, REG_DWORD, &one, sizeof(one)) ==
                       ERROR_SUCCESS
                   ? 0
                   : 1;
    }
    if (command == L"removing") {
        const StopResult stop = StopHelper(dir);
        const bool keepIds = TakeUpgradingMark() || upgrading;
        if (!AnotherProductInstalled(product)) {
            RemoveRegistration(ManifestPath(dir), keepIds);
        }
        return stop == StopResult::StillRunning ? 1 : 0;
    }
    if (command == L"stop-helper") {
        return StopHelper(dir) == StopResult::StillRunning ? 1 : 0;
    }
    return 2;
}
