// What registering the host writes on this machine, shared by
// GlyphwickRegister (run by the user) and GlyphwickSetup (run by the
// installer): the manifest beside the programs, the browsers' keys, and the
// extension ids the user allowed, kept where no installer owns them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Registration.h"
#include "Win32Support.h"

namespace glyphwick::install {

// Under HKEY_CURRENT_USER: the ids the user allowed (one value each, and
// all of them, separated by spaces, as the key's default value, which the
// installer reads before it replaces or removes anything), and
// the registrations ours replaced (value name: the browser's key; data:
// the manifest it pointed at before).
inline constexpr wchar_t kAllowedIdsKey[] = L"Software\\Glyphwick\\AllowedExtensions";
inline constexpr wchar_t kReplacedKey[] = L"Software\\Glyphwick\\Replaced";
// The keys on the way to a browser's key that registering created (value
// name: the key), removed again once empty when ours goes.
inline constexpr wchar_t kCreatedKey[] = L"Software\\Glyphwick\\Created";

// The folder the installer put its copy in (the installed product's key
// path), or "" when it is not installed for this user.
std::wstring InstallerFolder();

std::wstring HostKey(const Browser& browser);
std::wstring ManifestPath(const std::wstring& dir);

// At most kMaxAllowedIds, sorted.
std::vector<std::string> StoredIds();
// Adds `ids` to the stored ones; false when that would be more than
// kMaxAllowedIds (nothing is stored then) or the registry refuses.
bool StoreIds(const std::vector<std::string>& ids);
// Makes the stored ids exactly `ids` (with none, the key goes, and the
// product's key too when nothing else is in it).
bool RestoreStoredIds(const std::vector<std::string>& ids);

// Writes the manifest for the host in `dir`, allowing the sample extension
// and every stored id.
bool WriteManifest(const std::wstring& dir);

// Points each browser's key at `manifest`. A key that pointed at another
// registration (a regular local .json file of this user that exists) is
// remembered, to be put back when ours goes; the keys on the way that did
// not exist are remembered, to go again once empty.
// Returns the browsers whose key could not be written.
std::vector<std::string> PointKeysAt(const std::wstring& manifest);

// Removes the keys that point at `manifest` (putting back what ours
// replaced, when that manifest still exists) and the manifest. Keys that
// point elsewhere are left alone and named in `leftAlone`. Once no key of
// ours is left anywhere, the stored ids are forgotten too, unless `keepIds`.
// `removedFor` names the browsers whose key went; returns whether the
// manifest was there to remove.
bool RemoveRegistration(const std::wstring& manifest, bool keepIds, std::vector<std::string>* leftAlone = nullptr,
                        std::vector<std::string>* removedFor = nullptr);

// Where a browser's key points now ("" without a key), and whether two
// paths name one file (letter case and slash kind aside).
std::wstring KeyTarget(const Browser& browser);
bool IsSamePath(const std::wstring& a, const std::wstring& b);

}  // namespace glyphwick::install
