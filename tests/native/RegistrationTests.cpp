#include <gtest/gtest.h>

#include "Registration.h"

using namespace glyphwick::install;

namespace {

TEST(Registration, ExtensionIdsAreThirtyTwoLettersAToP)
{
    EXPECT_TRUE(IsExtensionId("abcdefghijklmnopabcdefghijklmnop"));
    for (const char* bad : {"", "abcdefghijklmnopabcdefghijklmno", "abcdefghijklmnopabcdefghijklmnopa",
                            "abcdefghijklmnopabcdefghijklmnoq", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP",
                            "abcdefghijklmnop/bcdefghijklmnop"}) {
        EXPECT_FALSE(IsExtensionId(bad)) << bad;
    }
}

TEST(Registration, TheSampleExtensionIsAlwaysAllowedAndNoIdTwice)
{
    const std::string own = "abcdefghijklmnopabcdefghijklmnop";
    EXPECT_EQ(AllowedIds({}), std::vector<std::string>{kSampleExtensionId});
    EXPECT_EQ(AllowedIds({own, kSampleExtensionId, own}), (std::vector<std::string>{kSampleExtensionId, own}));
    EXPECT_TRUE(IsExtensionId(kSampleExtensionId));
}

TEST(Registration, HostNamesFollowTheBrowsersRule)
{
    EXPECT_TRUE(IsHostName(kHostName));
    for (const char* bad : {"", "Com.glyphwick", ".com", "com.", "com..x", "com-x", "com x"}) {
        EXPECT_FALSE(IsHostName(bad)) << bad;
    }
}

TEST(Registration, ManifestNamesTheHostAndEachOrigin)
{
    const std::string json = HostManifestJson(kHostName, "C:\\Program Files\\Glyphwick\\glyphwickhost.exe",
                                              {"abcdefghijklmnopabcdefghijklmnop", "ponmlkjihgfedcbaponmlkjihgfedcba"});
    EXPECT_NE(json.find("\"name\": \"com.glyphwick.host\""), std::string::npos);
    EXPECT_NE(json.find("\"path\": \"C:\\\\Program Files\\\\Glyphwick\\\\glyphwickhost.exe\""), std::string::npos);
    EXPECT_NE(json.find("\"type\": \"stdio\""), std::string::npos);
    EXPECT_NE(json.find("\"allowed_origins\": [\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\", "
                        "\"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/\"]"),
              std::string::npos)
        << json;
}

TEST(Registration, EveryBrowserKeyIsANativeMessagingHostsKey)
{
    ASSERT_EQ(Browsers().size(), 5u);
    for (const Browser& browser : Browsers()) {
        EXPECT_EQ(std::string(browser.keyPath).rfind("Software\\", 0), 0u);
        EXPECT_NE(std::string(browser.keyPath).find("\\NativeMessagingHosts"), std::string::npos);
    }
}

// What a browser key may point at for it to count as another registration,
// remembered and put back when ours goes.
TEST(Registration, OnlyALocalJsonFileOfThisUserIsAnotherRegistration)
{
    const std::wstring_view profiles = L"C:\\Users";
    const std::wstring_view own = L"C:\\Users\\me\\";
    const struct {
        const wchar_t* path;
        bool counts;
    } cases[] = {
        {L"C:\\Users\\me\\Downloads\\Glyphwick\\com.glyphwick.host.json", true},
        {L"d:/tools/glyphwick/com.glyphwick.host.JSON", true},
        {L"C:\\Glyphwick\\com.glyphwick.host.json", true},
        {L"C:\\Users\\someone\\Glyphwick\\com.glyphwick.host.json", false},  // another user's
        {L"c:\\users\\SOMEONE\\x.json", false},
        {L"C:\\Users\\meself\\x.json", false},  // not inside "me"
        {L"\\\\server\\share\\com.glyphwick.host.json", false},  // UNC: could wait on the network
        {L"\\\\?\\C:\\Glyphwick\\com.glyphwick.host.json", false},
        {L"\\\\.\\pipe\\x.json", false},
        {L"C:\\Glyphwick", false},  // a folder, or anything but a .json file
        {L"C:\\Glyphwick\\host.exe", false},
        {L"com.glyphwick.host.json", false},  // relative
        {L"C:com.glyphwick.host.json", false},
        {L"C:\\Users\\me\\..\\someone\\x.json", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        const std::wstring path(c.path);
        EXPECT_EQ(MayBeOtherRegistration(path, profiles, own), c.counts) << std::string(path.begin(), path.end());
    }
}

}  // namespace

// `status` says per browser where its key points, and is ready only when a
// browser is registered for this copy and its host is there.
TEST(Status, SaysWhatIsSetUpAndWhatToDo)
{
    using namespace glyphwick::install;
    CopyStatus copy{"1.3.0", "C:\\Glyphwick\\", true, {}, {kSampleExtensionId}, std::nullopt};
    copy.browsers = {{"Google Chrome", "", false, false},
                     {"Chromium", "C:\\Glyphwick\\com.glyphwick.host.json", true, true},
                     {"Microsoft Edge", "D:\\Other\\com.glyphwick.host.json", false, true},
                     {"Brave", "D:\\Gone\\com.glyphwick.host.json", false, false}};
    StatusReport report = DescribeStatus(copy);
    EXPECT_TRUE(report.ready);
    const std::vector<std::string> expected = {
        "Glyphwick 1.3.0 in C:\\Glyphwick\\",
        "Google Chrome: not registered",
        "Chromium: registered for this copy",
        "Microsoft Edge: registered for another copy: D:\\Other\\com.glyphwick.host.json",
        "Brave: registered for a manifest that is missing: D:\\Gone\\com.glyphwick.host.json",
        std::string("allowed extensions: ") + kSampleExtensionId,
        "helper: not running (the next icon starts it)",
        "ready"};
    EXPECT_EQ(report.lines, expected);

    copy.browsers[1].manifestExists = false;
    copy.helper = HelperStatus{"4242-01dd8d33327935fc", "C:\\Glyphwick\\GlyphwickHelper.exe", "1.3.0.0"};
    report = DescribeStatus(copy);
    EXPECT_FALSE(report.ready);
    EXPECT_EQ(report.lines[2], "Chromium: registered for this copy, but its manifest "
                               "C:\\Glyphwick\\com.glyphwick.host.json is missing");
    EXPECT_EQ(report.lines[6], "helper: running, run 4242-01dd8d33327935fc, C:\\Glyphwick\\GlyphwickHelper.exe, "
                               "version 1.3.0.0");
    EXPECT_EQ(report.lines.back().rfind("not ready: this copy's manifest is missing; run GlyphwickRegister install", 0),
              0u)
        << report.lines.back();

    copy.hostHere = false;
    EXPECT_EQ(DescribeStatus(copy).lines.back(),
              "not ready: glyphwickhost.exe is missing beside this program; reinstall Glyphwick");
}
