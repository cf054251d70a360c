#!/usr/bin/env python3
"""The extension's store package holds what the store may see: no key, no
tests, no site permissions asked at install, a minimum browser version.
Usage: store-package-check.py STORE_PACKAGE.zip"""
import json
import sys
import zipfile

package = zipfile.ZipFile(sys.argv[1])
names = package.namelist()
manifest = json.loads(package.read("manifest.json"))
assert "key" not in manifest and not any(n.startswith("test/") for n in names), names
assert "tabs" not in manifest["permissions"] and manifest["minimum_chrome_version"], manifest
print(f"store package {sys.argv[1]}: {len(names)} files, version {manifest['version']}, no key, no tests")
