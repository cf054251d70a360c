#!/usr/bin/env python3
"""The values the C++ programs and the extension must agree on live once per
language: the host's name, the payload limit and the host's reply codes,
and the installer's upgrade code (C++ and the MSI's source).
This compares them and fails when they differ. Run from anywhere."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent


def read(path):
    return (root / path).read_text(encoding="utf-8")


def one(pattern, text, what):
    found = re.findall(pattern, text, re.S)
    if len(found) != 1:
        sys.exit(f"FAIL: {what}: expected one match of {pattern!r}, found {len(found)}")
    return found[0]


contract = read("extension/contract.js")
codes_js = one(r"REPLY_CODES = Object\.freeze\(\{(.*?)\}\)", contract, "extension's reply codes")
outcome_cpp = one(r"std::string_view OutcomeCode\(Outcome outcome\)\s*\{(.*?)\n\}", read("host/HelperConnection.cpp"),
                  "host's OutcomeCode")
checks = [
    ("host name",
     one(r'kHostName\[\] = "([^"]+)"', read("install/Registration.h"), "install/Registration.h"),
     one(r'HOST_NAME = "([^"]+)"', contract, "extension/contract.js")),
    ("payload limit",
     one(r"kMaxPayloadBytes = (\d+);", read("shared/IconPipe.h"), "shared/IconPipe.h"),
     one(r"MAX_PAYLOAD_BYTES = (\d+);", contract, "extension/contract.js")),
    ("reply codes",
     sorted(code for code in re.findall(r'return "([^"]*)";', outcome_cpp) if code),
     sorted(re.findall(r':\s*"([^"]+)"', codes_js))),
]
wxs_code = one(r'UpgradeCode="([0-9a-fA-F-]+)"', read("packaging/Glyphwick.wxs"), "packaging/Glyphwick.wxs")
cpp_code = one(r'kUpgradeCode\[\] = L"\{([0-9A-F-]+)\}"', read("install/Registration.h"), "install/Registration.h")
if wxs_code.upper() != cpp_code:
    checks.append(("installer's upgrade code", cpp_code, wxs_code.upper() + " (packaging/Glyphwick.wxs)"))
failures = [f"FAIL: {name}: C++ has {cpp}, the extension has {js}" for name, cpp, js in checks if cpp != js]
print("\n".join(failures) or
      "one contract: host name, payload limit and reply codes agree (C++ and extension/contract.js); "
      "the installer's upgrade code too (C++ and the MSI)")
sys.exit(1 if failures else 0)
