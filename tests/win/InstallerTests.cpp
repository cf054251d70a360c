// The per-user MSI under the real Windows Installer (Wine's msiexec):
// install, a host from the installed folder, upgrade and uninstall.
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>
#include <shlobj.h>

#include "HelperFixture.h"
#include "Registration.h"
#include "UniqueHandle.h"
#include "Win32Support.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring InstallDir()
{
    wchar_t local[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local);
    return std::wstring(local) + L"\\Programs\\Glyphwick\\";
}

// The installer's Start menu entries, by name.
std::wstring MenuEntry(const wchar_t* name)
{
    wchar_t programs[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAMS, nullptr, 0, programs);
    return std::wstring(programs) + L"\\Glyphwick\\" + name + L".lnk";
}

std::wstring NewMsi()
{
    return BinDir() + L"..\\Glyphwick-" + Widen(GLYPHWICK_VERSION) + L"-win64.msi";
}

std::wstring OldMsi()
{
    return BinDir() + L"..\\test-packages\\Glyphwick-0.9.0-test.msi";
}

// Copies of the package with a deferred action that fails on purpose:
// "installing" after the registration is written, "uninstalling" after it
// is removed but before the files go.
std::wstring FailingMsi(const wchar_t* when)
{
    return BinDir() + L"..\\test-packages\\Glyphwick-fails-" + when + L".msi";
}

DWORD Msiexec(const std::wstring& arguments)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return RunProcess(std::wstring(system) + L"\\msiexec.exe", "", 120000, {}, arguments + L" /qn").exitCode;
}

// Every installed product of Glyphwick's upgrade code, with its version.
std::vector<std::pair<std::wstring, std::wstring>> InstalledProducts()
{
    std::vector<std::pair<std::wstring, std::wstring>> products;
    wchar_t code[39];
    for (DWORD i = 0; MsiEnumRelatedProductsW(install::kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) {
        wchar_t version[64] = {};
        DWORD size = 64;
        MsiGetProductInfoW(code, INSTALLPROPERTY_VERSIONSTRING, version, &size);
        products.emplace_back(code, version);
    }
    return products;
}

std::wstring RegistryString(const std::wstring& key)
{
    wchar_t value[1024] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
        return L"(none)";
    }
    return value;
}

bool KeyExists(const std::wstring& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

std::wstring HostKey(const install::Browser& browser)
{
    return Widen(browser.keyPath) + L"\\" + Widen(install::kHostName);
}

std::string FileVersion(const std::wstring& path)
{
    DWORD ignored = 0;
    std::vector<char> data(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (data.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length)) {
        return "none";
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS));
}

class Installer : public Helper {
protected:
    bool OwnsThePrefix() const override { return true; }  // made for these tests
    void SetUp() override
    {
        Helper::SetUp();
        RemoveEveryInstall();
    }
    void TearDown() override
    {
        RemoveEveryInstall();
        Helper::TearDown();
    }

    static void RemoveEveryInstall()
    {
        for (const auto& [code, version] : InstalledProducts()) {
            Msiexec(L"/x " + code + L" LETITPASS=1");  // the copies that fail on purpose too
        }
    }

    // Nothing of Glyphwick is left: no product, files, folder or keys.
    static void ExpectNothingLeft()
    {
        EXPECT_TRUE(InstalledProducts().empty());
        EXPECT_EQ(GetFileAttributesW(InstallDir().c_str()), INVALID_FILE_ATTRIBUTES) << "the folder is left";
        for (const install::Browser& browser : install::Browsers()) {
            EXPECT_FALSE(KeyExists(HostKey(browser))) << browser.name;
        }
        EXPECT_FALSE(KeyExists(L"Software\\Glyphwick"));
        EXPECT_EQ(GetFileAttributesW(MenuEntry(L"Glyphwick log").c_str()), INVALID_FILE_ATTRIBUTES);
    }

    static std::wstring Manifest() { return InstallDir() + L"com.glyphwick.host.json"; }

    // Every browser key, and what it points at.
    static void ExpectKeysPointAt(const std::wstring& manifest)
    {
        for (const install::Browser& browser : install::Browsers()) {
            EXPECT_EQ(RegistryString(HostKey(browser)), manifest) << browser.name;
        }
    }
};

// An unpacked ZIP of the programs, registered with its own GlyphwickRegister.
class ZipCopy {
public:
    ZipCopy()
    {
        CopyProgram(BinDir() + L"GlyphwickRegister.exe", dir_.File(L"GlyphwickRegister.exe"));
        CopyProgram(BinDir() + L"glyphwickhost.exe", dir_.File(L"glyphwickhost.exe"));
    }
    ~ZipCopy() { Run(L"uninstall"); }
    ZipCopy(const ZipCopy&) = delete;
    ZipCopy& operator=(const ZipCopy&) = delete;

    DWORD Run(const std::wstring& arguments)
    {
        return RunProcess(dir_.File(L"GlyphwickRegister.exe"), "", 20000, {}, arguments).exitCode;
    }
    std::wstring Manifest() const { return dir_.File(L"com.glyphwick.host.json"); }

private:
    TempDir dir_;
};

TEST_F(Installer, InstallsForTheUserAndUninstallEndsTheHelperAndLeavesNothing)
{
    ASSERT_EQ(Msiexec(L"/i \"" + NewMsi() + L"\""), 0u);
    const std::wstring dir = InstallDir();
    for (const wchar_t* file : {L"glyphwickhost.exe", L"GlyphwickHelper.exe", L"GlyphwickRegister.exe",
                                L"README.txt",
                                L"com.glyphwick.host.json", L"extension\\manifest.json",
                                L"extension\\icons\\glyph-blue.ico"}) {
        EXPECT_TRUE(FileExists(dir + file)) << std::string(file, file + wcslen(file));
    }
    EXPECT_FALSE(FileExists(dir + L"extension\\test"));
    EXPECT_FALSE(FileExists(dir + L"GlyphwickSetup.exe")) << "the installer runs it from its own tables";
    EXPECT_EQ(FileVersion(dir + L"GlyphwickHelper.exe"), GLYPHWICK_VERSION);
    const std::string manifest = ReadWholeFile(dir + L"com.glyphwick.host.json");
    EXPECT_NE(manifest.find("\"name\": \"com.glyphwick.host\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\\\\glyphwickhost.exe\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"type\": \"stdio\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(std::string("\"chrome-extension://") + install::kSampleExtensionId + "/\""),
              std::string::npos)
        << manifest;
    for (const install::Browser& browser : install::Browsers()) {
        EXPECT_EQ(RegistryString(HostKey(browser)), dir + L"com.glyphwick.host.json") << browser.name;
    }
    // A way in: the Start menu's entries, and Apps & features' help link.
    EXPECT_TRUE(FileExists(MenuEntry(L"Glyphwick log")));
    EXPECT_TRUE(FileExists(MenuEntry(L"Stop Glyphwick helper")));
    const auto products = InstalledProducts();
    ASSERT_EQ(products.size(), 1u);
    wchar_t helpLink[MAX_PATH * 2] = {};
    DWORD linkSize = MAX_PATH * 2;
    MsiGetProductInfoW(products[0].first.c_str(), INSTALLPROPERTY_HELPLINK, helpLink, &linkSize);
    EXPECT_EQ(lstrcmpiW(helpLink, (dir + L"README.txt").c_str()), 0) << Utf8FromWide(helpLink);
    // The product's registration is the product's: GlyphwickRegister in its
    // folder refuses to remove it, says how to remove the product, and
    // changes nothing.
    const ProcessResult refused = RunProcess(dir + L"GlyphwickRegister.exe", "", 20000, {}, L"uninstall");
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_NE(refused.standardError.find("msiexec /x " + Utf8FromWide(products[0].first)), std::string::npos)
        << refused.standardError;
    EXPECT_NE(refused.standardError.find("--force"), std::string::npos) << refused.standardError;
    ExpectKeysPointAt(dir + L"com.glyphwick.host.json");
    EXPECT_TRUE(FileExists(dir + L"com.glyphwick.host.json"));

    // The installed host starts the installed helper and delivers to it.
    ProcessResult host = RunProcess(dir + L"glyphwickhost.exe", Framed(DataUrl(IconPayload())));
    ASSERT_EQ(host.exitCode, 0u);
    Adopt();
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    QueryFullProcessImageNameW(process.get(), 0, image, &size);
    EXPECT_EQ(lstrcmpiW(image, (dir + L"GlyphwickHelper.exe").c_str()), 0);
    OpenProbeWindow();
    host = RunProcess(dir + L"glyphwickhost.exe", Framed(DataUrl(IconPayload())));
    ASSERT_EQ(host.exitCode, 0u);
    ASSERT_TRUE(WaitForIcons(1));

    // Uninstall with the helper running: it ends through its own clean exit.
    ASSERT_EQ(Msiexec(L"/x \"" + NewMsi() + L"\""), 0u);
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
    ExpectNothingLeft();
}

TEST_F(Installer, ANewerBuildReplacesTheOlderOneInPlace)
{
    ASSERT_EQ(Msiexec(L"/i \"" + OldMsi() + L"\""), 0u);
    auto products = InstalledProducts();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].second, L"0.9.0");
    EXPECT_TRUE(FileExists(InstallDir() + L"old-version-only.txt"));

    ASSERT_EQ(Msiexec(L"/i \"" + NewMsi() + L"\""), 0u);
    products = InstalledProducts();
    ASSERT_EQ(products.size(), 1u) << "one product after the upgrade";
    EXPECT_EQ(products[0].second, Widen(GLYPHWICK_VERSION));
    EXPECT_FALSE(FileExists(InstallDir() + L"old-version-only.txt")) << "a file only the old build had";
    for (const wchar_t* file : {L"glyphwickhost.exe", L"GlyphwickHelper.exe", L"GlyphwickRegister.exe"}) {
        EXPECT_EQ(ReadWholeFile(InstallDir() + file), ReadWholeFile(BinDir() + file));
    }
    for (const install::Browser& browser : install::Browsers()) {
        EXPECT_EQ(RegistryString(HostKey(browser)), InstallDir() + L"com.glyphwick.host.json") << browser.name;
    }

    ASSERT_EQ(Msiexec(L"/x " + products[0].first), 0u);
    ExpectNothingLeft();
}

// Ids the user allowed live outside the package's files: an upgrade and a
// repair, which write the manifest anew, keep them: the newer package reads
// them before it removes the older one, whatever that one's removal does
// (under Wine it runs without UPGRADINGPRODUCTCODE and forgets them).
TEST_F(Installer, AnIdAddedAfterInstallSurvivesUpgradeAndRepair)
{
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    const std::string origin = "chrome-extension://" + id + "/";
    ASSERT_EQ(Msiexec(L"/i \"" + OldMsi() + L"\""), 0u);
    ASSERT_EQ(RunProcess(InstallDir() + L"GlyphwickRegister.exe", "", 20000, {}, L"install " + Widen(id)).exitCode,
              0u);
    ASSERT_NE(ReadWholeFile(Manifest()).find(origin), std::string::npos);

    ASSERT_EQ(Msiexec(L"/i \"" + NewMsi() + L"\""), 0u);
    ASSERT_EQ(InstalledProducts().size(), 1u);
    std::string manifest = ReadWholeFile(Manifest());
    EXPECT_NE(manifest.find(origin), std::string::npos) << "after the upgrade:\n" << manifest;
    EXPECT_NE(manifest.find(install::kSampleExtensionId), std::string::npos) << manifest;
    ExpectKeysPointAt(Manifest());

    // A repair (what msiexec /fa asks for; Wine 8's msiexec refuses /fa
    // itself) writes the manifest anew, also over a damaged one.
    {
        UniqueFile damaged(CreateFileW(Manifest().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(damaged);
    }
    ASSERT_EQ(Msiexec(L"/i " + InstalledProducts().at(0).first + L" REINSTALL=ALL REINSTALLMODE=amus"), 0u);
    manifest = ReadWholeFile(Manifest());
    EXPECT_NE(manifest.find(origin), std::string::npos) << "after the repair:\n" << manifest;
    ExpectKeysPointAt(Manifest());

    ASSERT_EQ(Msiexec(L"/x \"" + NewMsi() + L"\""), 0u);
    ExpectNothingLeft();
}

// The browsers' keys belong to whoever registered last; uninstalling the MSI
// removes only keys that point at its own manifest and puts back what they
// replaced.
TEST_F(Installer, UninstallLeavesAnotherRegistrationInPlace)
{
    {
        ZipCopy zip;  // registered first, then the MSI over it
        ASSERT_EQ(zip.Run(L"install " + Widen(install::kSampleExtensionId)), 0u);
        ExpectKeysPointAt(zip.Manifest());
        ASSERT_EQ(Msiexec(L"/i \"" + NewMsi() + L"\""), 0u);
        ExpectKeysPointAt(Manifest());
        ASSERT_EQ(Msiexec(L"/x \"" + NewMsi() + L"\""), 0u);
        ExpectKeysPointAt(zip.Manifest());
        EXPECT_TRUE(FileExists(zip.Manifest()));
    }
    {
        ZipCopy zip;  // the MSI first, then the ZIP registered over it
        ASSERT_EQ(Msiexec(L"/i \"" + NewMsi() + L"\""), 0u);
        ASSERT_EQ(zip.Run(L"install " + Widen(install::kSampleExtensionId)), 0u);
        ASSERT_EQ(Msiexec(L"/x \"" + NewMsi() + L"\""), 0u);
        ExpectKeysPointAt(zip.Manifest());
        ASSERT_EQ(zip.Run(L"uninstall"), 0u);
    }
    ExpectNothingLeft();
}

// A helper whose window does not answer (its thread suspended) is ended, so
// that uninstall leaves no file, folder or running helper behind.
TEST_F(Installer, UninstallEndsAHelperThatDoesNotAnswer)
{
    ASSERT_EQ(Msiexec(L"/i \"" + NewMsi() + L"\""), 0u);
    ASSERT_EQ(RunProcess(InstallDir() + L"glyphwickhost.exe", Framed(DataUrl(IconPayload()))).exitCode, 0u);
    Adopt();
    const DWORD guiThread = GetWindowThreadProcessId(window, nullptr);
    UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, guiThread));
    ASSERT_TRUE(thread);
    const ULONGLONG bound = LoadGauge().Bound(0, 30000);
    ASSERT_NE(SuspendThread(thread.get()), static_cast<DWORD>(-1));

    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(Msiexec(L"/x \"" + NewMsi() + L"\""), 0u);
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0) << "the helper still runs";
    // The polite close waits 5 s, then the helper is ended; msiexec itself
    // takes a few seconds here.
    EXPECT_LT(took, bound);
    ExpectNothingLeft();
}

// Windows Installer's promise: a failed installation is undone whole. An
// install that fails after the registration was written leaves no key,
// manifest or folder of ours, and the registration it replaced (an unpacked
// ZIP's) is back.
TEST_F(Installer, AnInstallThatFailsLateIsUndoneWhole)
{
    {
        ZipCopy zip;
        ASSERT_EQ(zip.Run(L"install " + Widen(install::kSampleExtensionId)), 0u);
        ASSERT_NE(Msiexec(L"/i \"" + FailingMsi(L"installing") + L"\""), 0u) << "the copy fails on purpose";
        EXPECT_TRUE(InstalledProducts().empty());
        EXPECT_FALSE(FileExists(Manifest()));
        EXPECT_EQ(GetFileAttributesW(InstallDir().c_str()), INVALID_FILE_ATTRIBUTES) << "the folder is left";
        ExpectKeysPointAt(zip.Manifest());
        EXPECT_TRUE(FileExists(zip.Manifest()));
    }
    ExpectNothingLeft();
}

// Ids the user allowed before a first install (stored, with no browser key
// yet) are there exactly as before when that install fails late.
TEST_F(Installer, AFirstInstallThatFailsLateKeepsTheIdsAllowedBefore)
{
    const wchar_t* const allowed = L"Software\\Glyphwick\\AllowedExtensions";
    const std::wstring id = L"abcdefghijklmnopabcdefghijklmnop";
    const DWORD one = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, allowed, id.c_str(), REG_DWORD, &one, sizeof(one)), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, allowed, nullptr, REG_SZ, id.c_str(),
                              static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_NE(Msiexec(L"/i \"" + FailingMsi(L"installing") + L"\""), 0u) << "the copy fails on purpose";
    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_FALSE(FileExists(Manifest()));
    for (const install::Browser& browser : install::Browsers()) {
        EXPECT_FALSE(KeyExists(HostKey(browser))) << browser.name;
    }
    EXPECT_EQ(RegistryString(allowed), id) << "the ids as they were";
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, allowed, id.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Glyphwick");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Glyphwick");
    ExpectNothingLeft();
}

// An uninstall that fails before the files go leaves the product as it was:
// installed, its keys pointing at its manifest, the ids the user allowed in
// it.
TEST_F(Installer, AnUninstallThatFailsIsUndoneWhole)
{
    const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
    ASSERT_EQ(Msiexec(L"/i \"" + FailingMsi(L"uninstalling") + L"\""), 0u);
    ASSERT_EQ(RunProcess(InstallDir() + L"GlyphwickRegister.exe", "", 20000, {},
                         L"install abcdefghijklmnopabcdefghijklmnop").exitCode,
              0u);
    ASSERT_NE(Msiexec(L"/x \"" + FailingMsi(L"uninstalling") + L"\""), 0u) << "the copy fails on purpose";
    EXPECT_TRUE(FileExists(InstallDir() + L"glyphwickhost.exe"));
    ASSERT_TRUE(FileExists(Manifest()));
    ExpectKeysPointAt(Manifest());
    EXPECT_NE(ReadWholeFile(Manifest()).find(origin), std::string::npos) << ReadWholeFile(Manifest());

    // Windows Installer also puts the product's own registration back; Wine's
    // msiexec does not (the product then counts as not installed), so it is
    // installed again here before the real uninstall.
    if (InstalledProducts().empty()) {
        ASSERT_EQ(Msiexec(L"/i \"" + NewMsi() + L"\""), 0u);
    }
    ASSERT_EQ(InstalledProducts().size(), 1u);
    ASSERT_EQ(Msiexec(L"/x " + InstalledProducts().at(0).first + L" LETITPASS=1"), 0u);
    ExpectNothingLeft();
}

}  // namespace
