// The tests never change a Glyphwick that they did not make: a helper
// running from another folder (an installed copy serving the user's
// browsers), or a registration and an installed product of the user's own.
#pragma once

#include <string>

namespace glyphwick::test {

// Why a helper that the tests did not start runs now ("" when none does):
// one whose file is neither in the build's bin folder nor in a folder of
// the tests' own.
std::string ForeignHelperRunning();

// Why this user has a Glyphwick of their own set up ("" when not): the
// installer's copy, or a browser key for the host that points at a
// manifest outside the tests' own folders.
std::string InstalledCopyHere();

}  // namespace glyphwick::test
