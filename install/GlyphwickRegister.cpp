// Registers glyphwickhost.exe as a native messaging host for the current user:
//   GlyphwickRegister install EXTENSION_ID [EXTENSION_ID ...]
//   GlyphwickRegister remove EXTENSION_ID
//   GlyphwickRegister uninstall [--force]
//   GlyphwickRegister stop-helper [--pause]
//   GlyphwickRegister status
// install keeps the given ids (with those allowed before), writes
// com.glyphwick.host.json beside the programs allowing the sample extension
// and every kept id, and points each browser's per-user NativeMessagingHosts
// key at it; a key it replaces is put back when ours is removed. uninstall
// removes the keys that point at that file, and the file; once no key of
// ours is left, the kept ids go too; in the folder the installer made it
// refuses (the product stays installed; Apps & features or msiexec removes
// it) unless --force. stop-helper asks a running helper to end
// as if its log window were closed, so it gives the windows their icons back,
// and ends it by force when it does not answer (--pause: waits for Enter
// before it ends, for a Start menu entry's window). remove forgets one allowed
// id. status says where each browser's key points, which ids are allowed,
// whether a helper runs, and exits 0 only when this copy is ready to serve.
#include <windows.h>
#include <msi.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "GlyphwickVersion.h"
#include "HelperStop.h"
#include "HelperWindow.h"
#include "Registry.h"

using namespace glyphwick;
using namespace glyphwick::install;

namespace {

constexpr char kUsage[] =
    "usage: GlyphwickRegister install EXTENSION_ID [EXTENSION_ID ...]\n"
    "       GlyphwickRegister remove EXTENSION_ID\n"
    "       GlyphwickRegister uninstall [--force]\n"
    "       GlyphwickRegister stop-helper [--pause]\n"
    "       GlyphwickRegister status\n"
    "       GlyphwickRegister help\n"
    "An extension id is the 32 letters (a to p) shown on the browser's extensions page.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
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

// The installed product's code, for msiexec /x; "" when none is found.
std::wstring InstalledProductCode()
{
    wchar_t code[39] = {};
    return MsiEnumRelatedProductsW(kUpgradeCode, 0, 0, code) == ERROR_SUCCESS ? code : L"";
}

// The registration of the installer's copy belongs to the product: removed
// here, it would be gone while the product stays installed (a repair
// writes it again).
int RefuseInstallersCopy(const std::wstring& dir)
{
    const std::wstring code = InstalledProductCode();
    std::fprintf(stderr,
                 "GlyphwickRegister: this copy (%s) was installed by the Glyphwick installer; uninstalling it here "
                 "would leave the product installed without its registration.\n"
                 "Remove Glyphwick in Settings > Apps > Installed apps (Apps & features), or run: msiexec /x %s\n"
                 "To remove only the registration all the same: GlyphwickRegister uninstall --force\n",
                 Utf8FromWide(dir).c_str(), code.empty() ? "Glyphwick.msi" : Utf8FromWide(code).c_str());
    return 1;
}

int Uninstall(const std::wstring& manifest)
{
    std::vector<std::string> leftAlone;
    std::vector<std::string> removedFor;
    const bool manifestRemoved = RemoveRegistration(manifest, false, &leftAlone, &removedFor);
    for (const std::string& name : removedFor) {
        std::printf("unregistered %s for %s\n", kHostName, name.c_str());
    }
    for (const std::string& name : leftAlone) {
        std::printf("left %s alone: it points at another manifest\n", name.c_str());
    }
    if (manifestRemoved) {
        std::printf("removed %s\n", Utf8FromWide(manifest).c_str());
    }
    if (removedFor.empty() && !manifestRemoved) {
        std::printf("nothing was registered for this copy (%s)\n", Utf8FromWide(manifest).c_str());
    }
    return 0;
}

// Forgets one allowed id; a registration of this copy is written anew without it.
int Remove(const std::string& id, const std::wstring& dir)
{
    if (!IsExtensionId(id)) {
        std::fprintf(stderr, "GlyphwickRegister: \"%s\" is not an extension id (32 letters a to p)\n", id.c_str());
        return 2;
    }
    if (id == kSampleExtensionId) {
        std::fprintf(stderr, "GlyphwickRegister: the sample extension's id is always allowed\n");
        return 2;
    }
    std::vector<std::string> ids = StoredIds();
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) {
        std::printf("%s was not allowed\n", id.c_str());
        return 0;
    }
    ids.erase(found);
    if (!RestoreStoredIds(ids)) {
        std::fprintf(stderr, "GlyphwickRegister: cannot change the ids under HKEY_CURRENT_USER\\%s (error %lu)\n",
                     Utf8FromWide(kAllowedIdsKey).c_str(), GetLastError());
        return 1;
    }
    std::printf("forgot chrome-extension://%s/\n", id.c_str());
    const std::wstring manifest = ManifestPath(dir);
    if (GetFileAttributesW(manifest.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!WriteManifest(dir)) {
            std::fprintf(stderr, "GlyphwickRegister: cannot write %s (error %lu)\n", Utf8FromWide(manifest).c_str(),
                         GetLastError());
            return 1;
        }
        std::printf("wrote %s\n", Utf8FromWide(manifest).c_str());
    }
    return 0;
}

std::string FileVersion(const std::wstring& file)
{
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &unused);
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) {
        return {};
    }
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// The helper of this session that runs now, named as it names its run.
std::optional<HelperStatus> RunningHelper()
{
    const HWND window = FindHelperMainWindow();
    DWORD processId = 0;
    if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0) {
        return std::nullopt;
    }
    HelperStatus helper;
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    FILETIME created{};
    FILETIME unused{};
    if (process && GetProcessTimes(process.get(), &created, &unused, &unused, &unused)) {
        helper.runId = RunIdOf(processId, created);
    }
    const std::wstring image = process ? ProcessImagePath(process.get()) : std::wstring();
    if (!image.empty()) {
        helper.file = Utf8FromWide(image);
        helper.version = FileVersion(image);
    }
    return helper;
}

int Status(const std::wstring& dir)
{
    CopyStatus status;
    status.version = std::to_string(GLYPHWICK_VERSION_MAJOR) + "." + std::to_string(GLYPHWICK_VERSION_MINOR) + "." +
                     std::to_string(GLYPHWICK_VERSION_PATCH);
    status.folder = Utf8FromWide(dir);
    status.hostHere = GetFileAttributesW((dir + L"glyphwickhost.exe").c_str()) != INVALID_FILE_ATTRIBUTES;
    const std::wstring manifest = ManifestPath(dir);
    for (const Browser& browser : Browsers()) {
        const std::wstring target = KeyTarget(browser);
        status.browsers.push_back({browser.name, Utf8FromWide(target), !target.empty() && IsSamePath(target, manifest),
                                   !target.empty() && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES});
    }
    status.ids = AllowedIds(StoredIds());
    status.helper = RunningHelper();
    const StatusReport report = DescribeStatus(status);
    for (const std::string& line : report.lines) {
        std::printf("%s\n", line.c_str());
    }
    return report.ready ? 0 : 1;
}

// For a console window of its own (a Start menu entry): what was printed
// stays until the user presses Enter. Nothing waits when the input is not
// a console.
void PauseForEnter()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        return;
    }
    std::printf("Press Enter to close this window.\n");
    std::fflush(stdout);
    FlushConsoleInputBuffer(input);
    wchar_t typed[16];
    DWORD read = 0;
    ReadConsoleW(input, typed, 16, &read, nullptr);
}

int Stop(const std::wstring& dir)
{
    switch (StopHelper(dir)) {
    case StopResult::NotRunning:
        std::printf("no helper of this copy was running\n");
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
    const std::string option = argc == 3 ? argv[2] : "";
    if (command == "uninstall" && (argc == 2 || option == "--force")) {
        const std::wstring installed = InstallerFolder();
        if (option != "--force" && !installed.empty() && IsSamePath(ManifestPath(installed), ManifestPath(dir))) {
            return RefuseInstallersCopy(dir);
        }
        return Uninstall(ManifestPath(dir));
    }
    if (command == "stop-helper" && (argc == 2 || option == "--pause")) {
        const int code = Stop(dir);
        if (option == "--pause") {
            PauseForEnter();
        }
        return code;
    }
    if (command == "status" && argc == 2) {
        return Status(dir);
    }
    if (command == "remove" && argc == 3) {
        return Remove(argv[2], dir);
    }
    if (command == "help" || command == "--help" || command == "-h" || command == "/?") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command != "install" && command != "uninstall" && command != "stop-helper" && command != "status" &&
        command != "remove") {
        std::fprintf(stderr, "GlyphwickRegister: unknown command \"%s\"\n", command.c_str());
    }
    return Usage();
}
