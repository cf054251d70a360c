/*
 * Keeps the per-user registry and the manifest file in step for registering and unregistering.
 * Registering runs in order: StoreIds() merges the ids, WriteManifest() reads them back into the
 * file, and PointKeysAt() points the browsers at it, noting under the product's own key what it
 * replaced or created. RemoveRegistration() uses those notes to put things back, and drops them
 * only when no browser key has a value any more. The registry is the only state shared between
 * calls, so each function reads it afresh.
 */
#include "Registry.h"

#include <algorithm>

#include "UniqueHandle.h"

namespace glyphwick::install {

namespace {

// Closes the handle on every way out of a scope. It can't be copied, as two owners would close the
// same handle twice; receive() is meant for one open per object, since a second would overwrite
// the first handle.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* receive() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A null `name` reads the key's default value. A missing key, another type and a failed read all
// give "", which callers take as "no registration".
std::wstring ReadString(const std::wstring& key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    // The size is in bytes and counts the terminator: "C:\a" takes 10 bytes, so 5 characters are
    // reserved and the resize below cuts them to 4. If the value grows between the two calls, the
    // second fails and the result is "".
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

bool WriteString(const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    Key handle;
    // Creates any missing parent keys as well, which is why RememberCreatedKeys() has to look
    // before a browser's key is written.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, handle.receive(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(handle.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void DeleteValue(const wchar_t* key, const std::wstring& name)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

void DeleteKeyIfEmpty(const wchar_t* path)
{
    DWORD subkeys = 1;
    DWORD values = 1;
    {
        // The block closes the handle before the delete, because a deleted key only goes away once
        // its last handle is closed.
        Key key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS ||
            RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return;
        }
    }
    // The count of values matters: RegDeleteKeyW refuses a key with subkeys but would delete one
    // that still holds values.
    if (subkeys == 0 && values == 0) {
        RegDeleteKeyW(HKEY_CURRENT_USER, path);
    }
}

std::wstring EnvironmentValue(const wchar_t* name)
{
    std::wstring value(MAX_PATH, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // On success the length leaves out the terminator and is below the buffer's size. A buffer
    // that is too small returns the size needed, which is not, so a long value becomes "" instead
    // of a cut one; an unset variable returns 0.
    value.resize(length < value.size() ? length : 0);
    return value;
}

// Another registration to put back: a regular local .json file of this
// user that exists. Nothing else is looked at, so no network path is probed.
bool IsOtherRegistration(const std::wstring& path)
{
    const std::wstring profile = EnvironmentValue(L"USERPROFILE");
    const std::size_t slash = profile.find_last_of(L"\\/");
    // The parent of the user's own profile is taken as the folder of all profiles: "C:\Users\me"
    // gives "C:\Users".
    const std::wstring profiles = slash == std::wstring::npos ? std::wstring() : profile.substr(0, slash);
    if (!MayBeOtherRegistration(path, profiles, profile)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A reparse point is refused too, since it could lead to a place that the checks on the path's
    // text never saw.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool KeyExists(const std::wstring& path)
{
    Key key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.receive()) == ERROR_SUCCESS;
}

// Remembers the topmost key on the way to `key` that does not exist yet.
void RememberCreatedKeys(const std::wstring& key)
{
    // Goes from the top down and stops at the first gap, as everything below a missing key is
    // missing too. If "Software\Vivaldi" does not exist, that one name is recorded and stands for
    // "Software\Vivaldi\NativeMessagingHosts" as well.
    for (std::size_t slash = key.find(L'\\'); slash != std::wstring::npos; slash = key.find(L'\\', slash + 1)) {
        const std::wstring ancestor = key.substr(0, slash);
        if (ancestor != L"Software" && !KeyExists(ancestor)) {
            WriteString(kCreatedKey, ancestor.c_str(), L"");
            return;
        }
    }
    if (!KeyExists(key)) {
        WriteString(kCreatedKey, key.c_str(), L"");
    }
}

// Removes `key`'s ancestors up to the one registering created, each only
// when empty, and forgets that it was created. Ancestors that existed
// before are never removed.
void RemoveCreatedKeys(const std::wstring& key)
{
    std::wstring root;
    {
        // Without any record nothing is known to be ours, so every ancestor stays.
        Key created;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kCreatedKey, 0, KEY_QUERY_VALUE, created.receive()) != ERROR_SUCCESS) {
            return;
        }
        for (std::size_t slash = key.find(L'\\'); slash != std::wstring::npos; slash = key.find(L'\\', slash + 1)) {
            const std::wstring ancestor = key.substr(0, slash);
            if (RegQueryValueExW(created.get(), ancestor.c_str(), nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
                root = ancestor;
                break;
            }
        }
    }
    if (root.empty()) {
        return;
    }
    // Each ancestor is a prefix of `key`, so comparing lengths is enough to stop at the root. With
    // root "Software\Vivaldi" (16 characters) it tries "Software\Vivaldi\NativeMessagingHosts",
    // then the root, and ends at "Software" (8). The caller has already deleted `key` itself.
    for (std::wstring ancestor = key.substr(0, key.rfind(L'\\')); ancestor.size() >= root.size();
         ancestor = ancestor.substr(0, ancestor.rfind(L'\\'))) {
        DeleteKeyIfEmpty(ancestor.c_str());
        if (KeyExists(ancestor)) {
            return;  // something else lives in it: it and what is above it stay, and so does the record
        }
    }
    DeleteValue(kCreatedKey, root);
}

// Any value counts, including one that points at another registration or was just put back, so the
// notes and ids outlive such a key.
bool AnyKeyLeft()
{
    for (const Browser& browser : Browsers()) {
        if (!ReadString(HostKey(browser), nullptr).empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::wstring HostKey(const Browser& browser)
{
    return WideFromUtf8(browser.keyPath) + L"\\" + WideFromUtf8(kHostName);
}

std::wstring InstallerFolder()
{
    return ReadString(L"Software\\Glyphwick", L"InstallFolder");
}

// Nothing is put between the two parts, so `dir` must end in a separator.
std::wstring ManifestPath(const std::wstring& dir)
{
    return dir + WideFromUtf8(kHostName) + L".json";
}

std::vector<std::string> StoredIds()
{
    std::vector<std::string> ids;
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kAllowedIdsKey, 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS) {
        return ids;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        // A name that does not fit fails with ERROR_MORE_DATA, becomes an empty id and is skipped.
        // So is the default value, whose name is empty.
        DWORD length = 64;
        const LONG status = RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // Only what install accepted is ever taken back into a manifest.
        const std::string id = status == ERROR_SUCCESS ? Utf8FromWide(std::wstring(name, length)) : std::string();
        if (IsExtensionId(id) && id != kSampleExtensionId && ids.size() < kMaxAllowedIds) {
            ids.push_back(id);
        }
    }
    // The registry promises no order of values, so sorting keeps the manifest and the joined text
    // the same from run to run.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool StoreIds(const std::vector<std::string>& ids)
{
    // The merged list is counted before anything is written, so a refusal changes nothing: 60
    // stored ids and 5 new ones make 65 and are turned down, while 5 that are already stored add
    // none.
    std::vector<std::string> all = StoredIds();
    for (const std::string& id : ids) {
        if (id != kSampleExtensionId && std::find(all.begin(), all.end(), id) == all.end()) {
            all.push_back(id);
        }
    }
    if (all.size() > kMaxAllowedIds) {
        SetLastError(ERROR_TOO_MANY_NAMES);
        return false;
    }
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kAllowedIdsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.receive(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    for (const std::string& id : ids) {
        // The id is the value's name; StoredIds() never reads the data.
        const DWORD one = 1;
        if (RegSetValueExW(key.get(), WideFromUtf8(id).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                           sizeof(one)) != ERROR_SUCCESS) {
            return false;
        }
    }
    // Read back from the registry, not taken from `all`, so the text lists exactly what
    // StoredIds() would return, without the sample's id.
    std::wstring joined;
    for (const std::string& id : StoredIds()) {
        joined += (joined.empty() ? L"" : L" ") + WideFromUtf8(id);
    }
    return RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(joined.c_str()),
                          static_cast<DWORD>((joined.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool RestoreStoredIds(const std::vector<std::string>& ids)
{
    // StoreIds() only adds, so the old values have to go first for the result to be exact. A key
    // that was not there counts as cleared.
    const LONG status = RegDeleteKeyW(HKEY_CURRENT_USER, kAllowedIdsKey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    // StoreIds() would create the key again even for an empty list.
    if (ids.empty()) {
        DeleteKeyIfEmpty(L"Software\\Glyphwick");
        return true;
    }
    return StoreIds(ids);
}

bool WriteManifest(const std::wstring& dir)
{
    // The ids come from the registry, so new ones must be stored before this is called.
    const std::string json =
        HostManifestJson(kHostName, Utf8FromWide(dir + L"glyphwickhost.exe"), AllowedIds(StoredIds()));
    // CREATE_ALWAYS empties an existing manifest first, so a shorter text leaves no tail of the
    // old one.
    UniqueFile file(CreateFileW(ManifestPath(dir).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), json.data(), static_cast<DWORD>(json.size()), &written, nullptr) &&
           written == json.size();
}

std::vector<std::string> PointKeysAt(const std::wstring& manifest)
{
    std::vector<std::string> failed;
    for (const Browser& browser : Browsers()) {
        const std::wstring key = HostKey(browser);
        const std::wstring before = ReadString(key, nullptr);
        // On a repair the key already holds `manifest`; recording that would overwrite the note of
        // what was really replaced.
        if (!before.empty() && !SamePath(before, manifest) && IsOtherRegistration(before)) {
            WriteString(kReplacedKey, key.c_str(), before);
        }
        // Must come before the write, which creates the missing keys and would leave nothing to
        // notice.
        RememberCreatedKeys(key);
        // A browser whose key can't be written does not keep the others from being registered.
        if (!WriteString(key, nullptr, manifest)) {
            failed.push_back(browser.name);
        }
    }
    return failed;
}

std::wstring KeyTarget(const Browser& browser)
{
    return ReadString(HostKey(browser), nullptr);
}

bool IsSamePath(const std::wstring& a, const std::wstring& b)
{
    return SamePath(a, b);
}

bool RemoveRegistration(const std::wstring& manifest, bool keepIds, std::vector<std::string>* leftAlone,
                        std::vector<std::string>* removedFor)
{
    for (const Browser& browser : Browsers()) {
        const std::wstring key = HostKey(browser);
        const std::wstring value = ReadString(key, nullptr);
        if (value.empty()) {
            continue;
        }
        if (!SamePath(value, manifest)) {
            if (leftAlone != nullptr) {
                leftAlone->push_back(browser.name);
            }
            continue;
        }
        if (removedFor != nullptr) {
            removedFor->push_back(browser.name);
        }
        // Read before the note is deleted. Without a note this is "", which IsOtherRegistration()
        // refuses, so the key is removed instead.
        const std::wstring replaced = ReadString(kReplacedKey, key.c_str());
        DeleteValue(kReplacedKey, key);
        // Checked again here because the file may have gone since it was noted; a browser is not
        // pointed back at a missing manifest.
        if (!SamePath(replaced, manifest) && IsOtherRegistration(replaced)) {
            WriteString(key, nullptr, replaced);
        } else {
            // The browser's key goes first, otherwise its parent would not be empty and
            // RemoveCreatedKeys() would stop at once.
            RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
            RemoveCreatedKeys(key);
        }
    }
    const bool manifestRemoved = DeleteFileW(manifest.c_str()) != FALSE;
    // Waits until the loop is done, as each browser still needs its own notes there.
    if (!AnyKeyLeft()) {
        RegDeleteKeyW(HKEY_CURRENT_USER, kReplacedKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, kCreatedKey);
        // The rollback of a first install keeps the ids here and then sets them itself with
        // RestoreStoredIds().
        if (!keepIds) {
            RegDeleteKeyW(HKEY_CURRENT_USER, kAllowedIdsKey);
        }
        // The installer's own values may still be there; only an empty key goes.
        DeleteKeyIfEmpty(L"Software\\Glyphwick");
    }
    return manifestRemoved;
}

}  // namespace glyphwick::install
