#include "Registry.h"

#include <algorithm>

#include "UniqueHandle.h"

namespace glyphwick::install {

namespace {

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

std::wstring ReadString(const std::wstring& key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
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

bool FileExists(const std::wstring& path)
{
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteKeyIfEmpty(const wchar_t* path)
{
    DWORD subkeys = 1;
    DWORD values = 1;
    {
        Key key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS ||
            RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return;
        }
    }
    if (subkeys == 0 && values == 0) {
        RegDeleteKeyW(HKEY_CURRENT_USER, path);
    }
}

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

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring OwnDir()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring HostKey(const Browser& browser)
{
    return Widen(browser.keyPath) + L"\\" + Widen(kHostName);
}

std::wstring ManifestPath(const std::wstring& dir)
{
    return dir + Widen(kHostName) + L".json";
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
        DWORD length = 64;
        const LONG status = RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // Only what install accepted is ever taken back into a manifest.
        const std::string id = status == ERROR_SUCCESS ? Utf8(std::wstring(name, length)) : std::string();
        if (IsExtensionId(id)) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool StoreIds(const std::vector<std::string>& ids)
{
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kAllowedIdsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.receive(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    for (const std::string& id : ids) {
        const DWORD one = 1;
        if (RegSetValueExW(key.get(), Widen(id).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                           sizeof(one)) != ERROR_SUCCESS) {
            return false;
        }
    }
    std::wstring all;
    for (const std::string& id : StoredIds()) {
        all += (all.empty() ? L"" : L" ") + Widen(id);
    }
    return RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(all.c_str()),
                          static_cast<DWORD>((all.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteManifest(const std::wstring& dir)
{
    const std::string json =
        HostManifestJson(kHostName, Utf8(dir + L"glyphwickhost.exe"), AllowedIds(StoredIds()));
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
        if (!before.empty() && !SamePath(before, manifest) && FileExists(before)) {
            WriteString(kReplacedKey, key.c_str(), before);
        }
        if (!WriteString(key, nullptr, manifest)) {
            failed.push_back(browser.name);
        }
    }
    return failed;
}

void RemoveRegistration(const std::wstring& manifest, bool keepIds, std::vector<std::string>* leftAlone)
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
        const std::wstring replaced = ReadString(kReplacedKey, key.c_str());
        DeleteValue(kReplacedKey, key);
        if (!SamePath(replaced, manifest) && FileExists(replaced)) {
            WriteString(key, nullptr, replaced);
        } else {
            RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        }
    }
    DeleteFileW(manifest.c_str());
    if (!AnyKeyLeft()) {
        RegDeleteKeyW(HKEY_CURRENT_USER, kReplacedKey);
        if (!keepIds) {
            RegDeleteKeyW(HKEY_CURRENT_USER, kAllowedIdsKey);
        }
        // The installer's own values may still be there; only an empty key goes.
        DeleteKeyIfEmpty(L"Software\\Glyphwick");
    }
}

}  // namespace glyphwick::install
