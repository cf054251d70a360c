/*
 * Turns what callers have read from the registry and disk into decisions and text, and touches
 * neither itself. One group of functions supplies what a registration is made of: the browser
 * list, the id and host name checks, the allowed ids and the manifest's JSON. Another judges, from
 * the text of a path alone, whether a browser's earlier registration may be remembered, and the
 * last turns a status snapshot into lines and a ready flag. Nothing is kept between calls except
 * the constant browser list.
 */
#include "Registration.h"

#include <algorithm>

#include "JsonText.h"

namespace glyphwick::install {

namespace {

wchar_t Folded(wchar_t c)
{
    if (c >= L'A' && c <= L'Z') {
        return static_cast<wchar_t>(c - L'A' + L'a');
    }
    return c == L'/' ? L'\\' : c;
}

// Whether `path` lies inside `folder` (letter case and slash kind aside).
bool Inside(std::wstring_view path, std::wstring_view folder)
{
    // Without its trailing slashes the folder's length is the index where `path` must have a
    // separator: "C:\Users\" becomes "C:\Users", so path[8] is tested.
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.remove_suffix(1);
    }
    // The separator test keeps "C:\Users2\a.json" out of "C:\Users", since path[8] is '2'. The
    // length test before it keeps that index in range, and means that a folder is not inside
    // itself.
    if (folder.empty() || path.size() <= folder.size() || Folded(path[folder.size()]) != L'\\') {
        return false;
    }
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (Folded(path[i]) != Folded(folder[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> AllowedIds(const std::vector<std::string>& given)
{
    // The sample's id goes in first, so a given copy of it is dropped as a duplicate like any
    // other.
    std::vector<std::string> ids = {kSampleExtensionId};
    for (const std::string& id : given) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    return ids;
}

const std::vector<Browser>& Browsers()
{
    // Registering and unregistering both walk this list, so an entry taken out would leave keys
    // written earlier for that browser in place.
    static const std::vector<Browser> browsers = {
        {"Google Chrome", "Software\\Google\\Chrome\\NativeMessagingHosts"},
        {"Chromium", "Software\\Chromium\\NativeMessagingHosts"},
        {"Microsoft Edge", "Software\\Microsoft\\Edge\\NativeMessagingHosts"},
        {"Brave", "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts"},
        {"Vivaldi", "Software\\Vivaldi\\NativeMessagingHosts"},
    };
    return browsers;
}

bool IsExtensionId(std::string_view id)
{
    if (id.size() != 32) {
        return false;
    }
    // The narrow alphabet also lets ids be joined with spaces and used as registry value names
    // without any quoting.
    for (const char c : id) {
        if (c < 'a' || c > 'p') {
            return false;
        }
    }
    return true;
}

bool IsHostName(std::string_view name)
{
    // The empty test has to come first: front() and back() are undefined on an empty view.
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

std::string HostManifestJson(std::string_view name, std::string_view hostPath, const std::vector<std::string>& ids)
{
    std::string json = "{\n";
    json += "  \"name\": " + JsonString(name) + ",\n";
    json += "  \"description\": \"Glyphwick: gives a browser window its own icon\",\n";
    // A Windows path holds backslashes, which JSON needs escaped, so it must not be joined in raw.
    json += "  \"path\": " + JsonString(hostPath) + ",\n";
    json += "  \"type\": \"stdio\",\n";
    json += "  \"allowed_origins\": [";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        json += (i > 0 ? ", " : "") + JsonString("chrome-extension://" + ids[i] + "/");
    }
    json += "]\n}\n";
    return json;
}

bool MayBeOtherRegistration(std::wstring_view path, std::wstring_view profilesDir, std::wstring_view ownProfile)
{
    const wchar_t drive = Folded(path.empty() ? L'\0' : path[0]);
    // The length test guards the indexes after it. "\\server\a.json" fails on its first character,
    // and "C:a.json", which depends on the drive's current folder, fails at path[2].
    const bool localDrive = path.size() > 3 && drive >= L'a' && drive <= L'z' && path[1] == L':' &&
                            Folded(path[2]) == L'\\';
    // Inside() compares text only, so "C:\Users\me\..\other\a.json" would count as inside
    // "C:\Users\me". Refusing any ".." prevents that, at the price of a name such as "a..json".
    if (!localDrive || path.find(L"..") != std::wstring_view::npos) {
        return false;
    }
    constexpr std::wstring_view kJson = L".json";
    // Keeps the subtraction below from wrapping round on a short path.
    if (path.size() <= kJson.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kJson.size(); ++i) {
        if (Folded(path[path.size() - kJson.size() + i]) != kJson[i]) {
            return false;
        }
    }
    // With profiles in "C:\Users" and the user's own in "C:\Users\me", "D:\x.json" and
    // "C:\Users\me\x.json" pass, and "C:\Users\other\x.json" does not.
    return !Inside(path, profilesDir) || Inside(path, ownProfile);
}

StatusReport DescribeStatus(const CopyStatus& status)
{
    StatusReport report;
    report.lines.push_back("Glyphwick " + status.version + " in " + status.folder);
    bool registeredHere = false;
    bool manifestGone = false;  // a key of this copy points at a manifest that is missing
    for (const BrowserKeyStatus& key : status.browsers) {
        std::string line = key.browser + ": ";
        if (key.manifest.empty()) {
            line += "not registered";
        } else if (key.pointsHere && key.manifestExists) {
            line += "registered for this copy";
            registeredHere = true;
        } else if (key.pointsHere) {
            line += "registered for this copy, but its manifest " + key.manifest + " is missing";
            manifestGone = true;
        } else if (key.manifestExists) {
            line += "registered for another copy: " + key.manifest;
        } else {
            line += "registered for a manifest that is missing: " + key.manifest;
        }
        report.lines.push_back(line);
    }
    std::string ids;
    for (const std::string& id : status.ids) {
        ids += (ids.empty() ? "" : ", ") + id;
    }
    report.lines.push_back("allowed extensions: " + (ids.empty() ? std::string("none") : ids));
    if (status.helper) {
        report.lines.push_back("helper: running, run " + status.helper->runId + ", " + status.helper->file +
                               (status.helper->version.empty() ? "" : ", version " + status.helper->version));
    } else {
        report.lines.push_back("helper: not running (the next icon starts it)");
    }
    // One browser registered here is enough, whatever the others' keys say, and the helper does
    // not count.
    report.ready = status.hostHere && registeredHere;
    // The missing host is reported first, because registering again would not bring it back.
    if (!status.hostHere) {
        report.lines.push_back("not ready: glyphwickhost.exe is missing beside this program; reinstall Glyphwick");
    } else if (!registeredHere && manifestGone) {
        report.lines.push_back("not ready: this copy's manifest is missing; run GlyphwickRegister install "
                               "EXTENSION_ID again to write it (the id from the browser's extensions page)");
    } else if (!registeredHere) {
        report.lines.push_back("not ready: no browser is registered for this copy; run GlyphwickRegister install "
                               "EXTENSION_ID (the id from the browser's extensions page)");
    } else {
        report.lines.push_back("ready");
    }
    return report;
}

}  // namespace glyphwick::install
