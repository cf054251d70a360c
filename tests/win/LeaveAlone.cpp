/*
 * Looks for a Glyphwick that the tests did not set up and describes it as a skip reason, an empty
 * string meaning none was found. The helper check also runs once per test program, through a
 * global googletest environment registered during static initialization. The registration check
 * runs only when called.
 */
#include "LeaveAlone.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "HelperWindow.h"
#include "Registry.h"
#include "TestSupport.h"
#include "UniqueHandle.h"
#include "Win32Support.h"

namespace glyphwick::test {

namespace {

// Skips every test of the program while a helper of someone else's runs:
// a test that starts, stops or reaches a helper would change it.
class LeaveTheHelperAlone : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string why = ForeignHelperRunning();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// Googletest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_leaveTheHelperAlone =
    ::testing::AddGlobalTestEnvironment(new LeaveTheHelperAlone);

}  // namespace

std::string ForeignHelperRunning()
{
    const HWND window = FindHelperMainWindow();
    DWORD processId = 0;
    // Zero from GetWindowThreadProcessId covers a window that closed after it was found; that
    // counts as no helper.
    if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0 || TestsOwnProcess(processId)) {
        return {};
    }
    // A process that cannot be opened still counts as foreign: only the path in the message is
    // replaced.
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    const std::wstring image = process ? ProcessImagePath(process.get()) : L"(a file that cannot be read)";
    return "a Glyphwick helper that these tests did not start runs (process " + std::to_string(processId) + ", " +
           Utf8FromWide(image) + "); the tests leave it alone. Stop it (GlyphwickRegister stop-helper) to run them";
}

std::string InstalledCopyHere()
{
    if (const std::wstring folder = install::InstallerFolder(); !folder.empty()) {
        return "the Glyphwick installer's copy is installed for this user (" + Utf8FromWide(folder) +
               "); the tests leave its registration alone. Run them in a Wine prefix of their own";
    }
    // The first foreign target ends the search; browsers with an empty target or one of the tests'
    // own files are passed over.
    for (const install::Browser& browser : install::Browsers()) {
        const std::wstring target = install::KeyTarget(browser);
        if (!target.empty() && !TestsOwnFile(target)) {
            return std::string("the host is registered for ") + browser.name + " at " + Utf8FromWide(target) +
                   "; the tests leave that registration alone. Run them in a Wine prefix of their own";
        }
    }
    return {};
}

}  // namespace glyphwick::test
