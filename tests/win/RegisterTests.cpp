// GlyphwickRegister.exe against the real registry, checked with reg.exe.
#include <gtest/gtest.h>

#include "LeaveAlone.h"
#include "TestSupport.h"

using namespace glyphwick::test;

namespace {

const wchar_t* kBrowserKeys[] = {
    L"HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.glyphwick.host",
    L"HKCU\\Software\\Chromium\\NativeMessagingHosts\\com.glyphwick.host",
    L"HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.glyphwick.host",
    L"HKCU\\Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\com.glyphwick.host",
    L"HKCU\\Software\\Vivaldi\\NativeMessagingHosts\\com.glyphwick.host",
};

const char kId1[] = "abcdefghijklmnopabcdefghijklmnop";
const char kId2[] = "ponmlkjihgfedcbaponmlkjihgfedcba";

ProcessResult RegQuery(const std::wstring& key)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return RunProcess(std::wstring(system) + L"\\reg.exe", "", 20000, {}, L"query \"" + key + L"\" /ve");
}

bool KeyExists(const wchar_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

class Register : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = InstalledCopyHere(); !why.empty()) {
            leftAlone_ = true;
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(CopyProgram(BinDir() + L"GlyphwickRegister.exe", dir.File(L"GlyphwickRegister.exe")));
        ASSERT_TRUE(CopyProgram(BinDir() + L"glyphwickhost.exe", dir.File(L"glyphwickhost.exe")));
    }
    void TearDown() override
    {
        if (leftAlone_) {
            return;
        }
        Run(L"uninstall");
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Glyphwick\\AllowedExtensions");
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Glyphwick\\Replaced");
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Glyphwick\\Created");
    }

    ProcessResult Run(const std::wstring& arguments)
    {
        return RunProcess(dir.File(L"GlyphwickRegister.exe"), "", 20000, {}, arguments);
    }

    TempDir dir;
    bool leftAlone_ = false;
};

TEST_F(Register, InstallWritesTheManifestAndEveryBrowserKey)
{
    const ProcessResult run = Run(L"install " + std::wstring(kId1, kId1 + 32) + L" " + std::wstring(kId2, kId2 + 32));
    ASSERT_EQ(run.exitCode, 0u) << run.standardError;
    const std::string manifest = ReadWholeFile(dir.File(L"com.glyphwick.host.json"));
    EXPECT_NE(manifest.find("\"type\": \"stdio\""), std::string::npos);
    EXPECT_NE(manifest.find(std::string("chrome-extension://") + kId1 + "/"), std::string::npos);
    EXPECT_NE(manifest.find(std::string("chrome-extension://") + kId2 + "/"), std::string::npos);
    std::string hostPath = Narrow(dir.File(L"glyphwickhost.exe"));
    std::string escaped;
    for (const char c : hostPath) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    EXPECT_NE(manifest.find("\"path\": \"" + escaped + "\""), std::string::npos) << manifest;

    for (const wchar_t* key : kBrowserKeys) {
        const ProcessResult query = RegQuery(key);
        EXPECT_EQ(query.exitCode, 0u) << Narrow(key);
        EXPECT_NE(query.standardOutput.find(Narrow(dir.File(L"com.glyphwick.host.json"))), std::string::npos)
            << query.standardOutput;
    }
    EXPECT_NE(run.standardOutput.find("Google Chrome (Brave and Vivaldi read this key too)"), std::string::npos)
        << run.standardOutput;

    // Ids given earlier are kept: a later install adds to them.
    const char kId3[] = "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbb";
    ASSERT_EQ(Run(L"install " + std::wstring(kId3, kId3 + 32)).exitCode, 0u);
    const std::string again = ReadWholeFile(dir.File(L"com.glyphwick.host.json"));
    for (const char* id : {kId1, kId2, kId3}) {
        EXPECT_NE(again.find(std::string("chrome-extension://") + id + "/"), std::string::npos) << again;
    }
}

TEST_F(Register, UninstallRemovesExactlyWhatInstallWrote)
{
    ASSERT_EQ(Run(L"install " + std::wstring(kId1, kId1 + 32)).exitCode, 0u);
    // Another registration of the same name, made by someone else, stays.
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Vivaldi\\NativeMessagingHosts\\com.glyphwick.host", 0, nullptr, 0,
                    KEY_SET_VALUE, nullptr, &key, nullptr);
    const wchar_t other[] = L"C:\\elsewhere\\com.glyphwick.host.json";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
    RegCloseKey(key);

    ASSERT_EQ(Run(L"uninstall").exitCode, 0u);
    EXPECT_FALSE(FileExists(dir.File(L"com.glyphwick.host.json")));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(RegQuery(kBrowserKeys[i]).exitCode, 0u) << Narrow(kBrowserKeys[i]);
    }
    const ProcessResult vivaldi = RegQuery(kBrowserKeys[4]);
    EXPECT_EQ(vivaldi.exitCode, 0u);
    EXPECT_NE(vivaldi.standardOutput.find("elsewhere"), std::string::npos);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Vivaldi\\NativeMessagingHosts\\com.glyphwick.host");
}

// A second copy registered over the first one (two unpacked folders) takes
// the keys until it is unregistered; then the first one has them again. Once
// no registration is left, the ids kept for them go too.
TEST_F(Register, UninstallPutsBackTheRegistrationItReplaced)
{
    ASSERT_EQ(Run(L"install " + std::wstring(kId1, kId1 + 32)).exitCode, 0u);
    TempDir second;
    ASSERT_TRUE(CopyProgram(BinDir() + L"GlyphwickRegister.exe", second.File(L"GlyphwickRegister.exe")));
    ASSERT_TRUE(CopyProgram(BinDir() + L"glyphwickhost.exe", second.File(L"glyphwickhost.exe")));
    const auto runSecond = [&](const std::wstring& arguments) {
        return RunProcess(second.File(L"GlyphwickRegister.exe"), "", 20000, {}, arguments).exitCode;
    };
    ASSERT_EQ(runSecond(L"install " + std::wstring(kId2, kId2 + 32)), 0u);
    for (const wchar_t* key : kBrowserKeys) {
        EXPECT_NE(RegQuery(key).standardOutput.find(Narrow(second.File(L"com.glyphwick.host.json"))),
                  std::string::npos)
            << Narrow(key);
    }

    ASSERT_EQ(runSecond(L"uninstall"), 0u);
    for (const wchar_t* key : kBrowserKeys) {
        EXPECT_NE(RegQuery(key).standardOutput.find(Narrow(dir.File(L"com.glyphwick.host.json"))), std::string::npos)
            << Narrow(key) << " points at the first copy again";
    }
    EXPECT_TRUE(KeyExists(L"Software\\Glyphwick\\AllowedExtensions")) << "still registered";

    ASSERT_EQ(Run(L"uninstall").exitCode, 0u);
    for (const wchar_t* key : kBrowserKeys) {
        EXPECT_NE(RegQuery(key).exitCode, 0u) << Narrow(key);
    }
    EXPECT_FALSE(KeyExists(L"Software\\Glyphwick\\AllowedExtensions")) << "nothing registered";
    EXPECT_FALSE(KeyExists(L"Software\\Glyphwick\\Replaced"));
}

TEST_F(Register, CommandScriptsRegisterAndUnregister)
{
    ASSERT_TRUE(CopyProgram(BinDir() + L"register.cmd", dir.File(L"register.cmd")));
    ASSERT_TRUE(CopyProgram(BinDir() + L"unregister.cmd", dir.File(L"unregister.cmd")));
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    const ProcessResult install =
        RunProcess(cmd, "", 20000, {}, L"/c \"" + dir.File(L"register.cmd") + L"\" " + std::wstring(kId1, kId1 + 32));
    EXPECT_EQ(install.exitCode, 0u) << install.standardError;
    EXPECT_EQ(RegQuery(kBrowserKeys[2]).exitCode, 0u);
    const ProcessResult uninstall = RunProcess(cmd, "", 20000, {}, L"/c \"" + dir.File(L"unregister.cmd") + L"\"");
    EXPECT_EQ(uninstall.exitCode, 0u);
    EXPECT_NE(RegQuery(kBrowserKeys[2]).exitCode, 0u);
    EXPECT_FALSE(FileExists(dir.File(L"com.glyphwick.host.json")));
}

TEST_F(Register, ClearErrorsForBadIdsAndAMissingHost)
{
    const ProcessResult none = Run(L"install");
    EXPECT_EQ(none.exitCode, 2u);
    EXPECT_NE(none.standardError.find("no extension id"), std::string::npos);

    const ProcessResult bad = Run(L"install chrome-extension://abc/");
    EXPECT_EQ(bad.exitCode, 2u);
    EXPECT_NE(bad.standardError.find("is not an extension id"), std::string::npos);

    DeleteFileW(dir.File(L"glyphwickhost.exe").c_str());
    const ProcessResult missing = Run(L"install " + std::wstring(kId1, kId1 + 32));
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_NE(missing.standardError.find("glyphwickhost.exe is missing"), std::string::npos);
    EXPECT_NE(RegQuery(kBrowserKeys[0]).exitCode, 0u) << "nothing registered";
}

// What a browser key pointed at before is put back at uninstall only when
// it is another registration: a regular local .json file of this user that
// exists. A folder, a missing file, another user's file or a network path
// is not remembered (and a network path is never probed).
TEST_F(Register, OnlyAnotherRealRegistrationIsPutBack)
{
    const wchar_t* key = L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.glyphwick.host";
    TempDir other;
    ASSERT_TRUE(WriteWholeFile(other.File(L"com.glyphwick.host.json"), "{}"));
    wchar_t profile[MAX_PATH] = {};
    GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    std::wstring profiles(profile);
    profiles.resize(profiles.find_last_of(L'\\') + 1);
    const std::wstring strangerDir = profiles + L"glyphwick-test-stranger";
    CreateDirectoryW(strangerDir.c_str(), nullptr);
    const std::wstring stranger = strangerDir + L"\\com.glyphwick.host.json";
    ASSERT_TRUE(WriteWholeFile(stranger, "{}"));
    const struct {
        const char* name;
        std::wstring before;
        bool putBack;
    } cases[] = {
        {"a folder", other.path(), false},
        {"a missing file", L"C:\\glyphwick-nowhere\\com.glyphwick.host.json", false},
        {"a network path", L"\\\\glyphwick-no-such-server\\share\\com.glyphwick.host.json", false},
        {"another user's file", stranger, false},
        {"another registration", other.File(L"com.glyphwick.host.json"), true},
    };
    LoadGauge load;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONGLONG bound = load.Bound(0, 5000);
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.before.c_str()),
                       static_cast<DWORD>((c.before.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
        const ULONGLONG start = GetTickCount64();
        ASSERT_EQ(Run(L"install " + std::wstring(kId1, kId1 + 32)).exitCode, 0u);
        ASSERT_EQ(Run(L"uninstall").exitCode, 0u);
        EXPECT_LT(GetTickCount64() - start, bound) << "nothing waited on the network";
        if (c.putBack) {
            EXPECT_NE(RegQuery(std::wstring(L"HKCU\\") + key).standardOutput.find(Narrow(c.before)), std::string::npos);
        } else {
            EXPECT_FALSE(KeyExists(key)) << "put back";
        }
        RegDeleteKeyW(HKEY_CURRENT_USER, key);
    }
    DeleteFileW(stranger.c_str());
    RemoveDirectoryW(strangerDir.c_str());
}

// Uninstall removes again the keys on the way to the browsers' keys that
// install created, once empty, and only those.
TEST_F(Register, NoEmptyKeyOfOursIsLeft)
{
    const wchar_t* parents[] = {
        L"Software\\Google", L"Software\\Google\\Chrome", L"Software\\Google\\Chrome\\NativeMessagingHosts",
        L"Software\\Chromium", L"Software\\Microsoft\\Edge", L"Software\\Microsoft\\Edge\\NativeMessagingHosts",
        L"Software\\BraveSoftware", L"Software\\BraveSoftware\\Brave-Browser", L"Software\\Vivaldi",
        L"Software\\Vivaldi\\NativeMessagingHosts", L"Software\\Glyphwick",
    };
    // One browser's keys exist already, with something of their own.
    HKEY edge = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Edge\\Own", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &edge, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(edge);
    std::vector<bool> before;
    for (const wchar_t* parent : parents) {
        before.push_back(KeyExists(parent));
    }
    ASSERT_EQ(Run(L"install " + std::wstring(kId1, kId1 + 32)).exitCode, 0u);
    EXPECT_TRUE(KeyExists(L"Software\\Vivaldi\\NativeMessagingHosts\\com.glyphwick.host"));
    ASSERT_EQ(Run(L"uninstall").exitCode, 0u);
    for (std::size_t i = 0; i < std::size(parents); ++i) {
        EXPECT_EQ(KeyExists(parents[i]), before[i]) << Narrow(parents[i]);
    }
    EXPECT_TRUE(KeyExists(L"Software\\Microsoft\\Edge\\Own"));
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Edge\\Own");
}

// The kept ids have a bound: a manifest stays small.
TEST_F(Register, AtMostSixtyFourIdsAreKept)
{
    std::wstring many;
    for (int i = 0; i < 65; ++i) {
        std::wstring id(32, L'a');
        id[30] = static_cast<wchar_t>(L'a' + i / 16);
        id[31] = static_cast<wchar_t>(L'a' + i % 16);
        many += L" " + id;
    }
    const ProcessResult tooMany = Run(L"install" + many);
    EXPECT_EQ(tooMany.exitCode, 2u);
    EXPECT_NE(tooMany.standardError.find("at most 64"), std::string::npos) << tooMany.standardError;
    EXPECT_FALSE(KeyExists(L"Software\\Glyphwick\\AllowedExtensions")) << "nothing is kept";
    EXPECT_EQ(Run(L"install" + many.substr(0, 64 * 33)).exitCode, 0u) << "64 are fine";
}

}  // namespace

namespace {

// What each command says, over a few folders: nothing registered,
// registered here, the manifest gone; status exits 0 only when ready.
TEST_F(Register, CommandsSayWhatTheyDidAndStatusWhatIsSetUp)
{
    ProcessResult help = Run(L"help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.standardOutput.find("usage: GlyphwickRegister"), std::string::npos);
    EXPECT_EQ(Run(L"--help").exitCode, 0u);
    const ProcessResult unknown = Run(L"frobnicate");
    EXPECT_EQ(unknown.exitCode, 2u);
    EXPECT_NE(unknown.standardError.find("unknown command \"frobnicate\""), std::string::npos) << unknown.standardError;

    // Nothing registered for this copy.
    ProcessResult status = Run(L"status");
    EXPECT_EQ(status.exitCode, 1u) << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("not ready: no browser is registered for this copy"), std::string::npos)
        << status.standardOutput;
    const ProcessResult nothing = Run(L"uninstall");
    EXPECT_EQ(nothing.exitCode, 0u);
    EXPECT_NE(nothing.standardOutput.find("nothing was registered for this copy"), std::string::npos)
        << nothing.standardOutput;
    EXPECT_EQ(nothing.standardOutput.find("unregistered"), std::string::npos) << nothing.standardOutput;

    // Registered here.
    ASSERT_EQ(Run(L"install " + std::wstring(kId1, kId1 + 32) + L" " + std::wstring(kId2, kId2 + 32)).exitCode, 0u);
    status = Run(L"status");
    EXPECT_EQ(status.exitCode, 0u) << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("Chromium: registered for this copy"), std::string::npos)
        << status.standardOutput;
    EXPECT_NE(status.standardOutput.find(kId1), std::string::npos) << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("\nready"), std::string::npos) << status.standardOutput;

    // One id forgotten: the manifest no longer allows it.
    const ProcessResult removed = Run(L"remove " + std::wstring(kId1, kId1 + 32));
    EXPECT_EQ(removed.exitCode, 0u) << removed.standardError;
    EXPECT_NE(removed.standardOutput.find("forgot chrome-extension://"), std::string::npos) << removed.standardOutput;
    const std::string manifest = ReadWholeFile(dir.File(L"com.glyphwick.host.json"));
    EXPECT_EQ(manifest.find(kId1), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(kId2), std::string::npos) << manifest;
    EXPECT_NE(Run(L"remove " + std::wstring(kId1, kId1 + 32)).standardOutput.find("was not allowed"),
              std::string::npos);

    // The manifest gone.
    DeleteFileW(dir.File(L"com.glyphwick.host.json").c_str());
    status = Run(L"status");
    EXPECT_EQ(status.exitCode, 1u) << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("registered for this copy, but its manifest"), std::string::npos)
        << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("not ready: this copy's manifest is missing"), std::string::npos)
        << status.standardOutput;

    const ProcessResult uninstalled = Run(L"uninstall");
    EXPECT_NE(uninstalled.standardOutput.find("unregistered com.glyphwick.host for Chromium"), std::string::npos)
        << uninstalled.standardOutput;
    EXPECT_EQ(uninstalled.standardOutput.find("removed "), std::string::npos) << "the manifest was gone already";
}

}  // namespace
