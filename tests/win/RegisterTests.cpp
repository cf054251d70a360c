// GlyphwickRegister.exe against the real registry, checked with reg.exe.
#include <gtest/gtest.h>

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
        ASSERT_TRUE(CopyProgram(BinDir() + L"GlyphwickRegister.exe", dir.File(L"GlyphwickRegister.exe")));
        ASSERT_TRUE(CopyProgram(BinDir() + L"glyphwickhost.exe", dir.File(L"glyphwickhost.exe")));
    }
    void TearDown() override
    {
        Run(L"uninstall");
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Glyphwick\\AllowedExtensions");
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Glyphwick\\Replaced");
    }

    ProcessResult Run(const std::wstring& arguments)
    {
        return RunProcess(dir.File(L"GlyphwickRegister.exe"), "", 20000, {}, arguments);
    }

    TempDir dir;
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

}  // namespace
