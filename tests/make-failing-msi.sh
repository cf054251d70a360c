#!/usr/bin/env bash
# A copy of the MSI that fails on purpose: a deferred action that runs
# cmd /c exit 1 at SEQUENCE, when CONDITION holds (the installer's rollback
# then has to undo what ran before it).
# Usage: make-failing-msi.sh PACKAGE.msi COPY.msi SEQUENCE CONDITION
set -euo pipefail
cp "$1" "$2"
msibuild "$2" -q "INSERT INTO Property (Property, Value) VALUES ('FAILCMD', 'C:\\windows\\system32\\cmd.exe')"
# 50 (a program a property names) + 0x400 (deferred) = 1074
msibuild "$2" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailOnPurpose', 1074, 'FAILCMD', '/c exit 1')"
msibuild "$2" -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailOnPurpose', '$4', $3)"
