// Whether a package's bytes are a program this machine can run, judged by its ELF header before
// anything is written: a validly signed build for another machine (or something that is no
// program at all) would verify, be swapped in and then fail at the next start.
//
// Pure functions; callable from any thread. Failures are the sentences shown under
// "Update failed".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace updater {

// Accepts an ELF executable (fixed or position-independent) of this build's class, byte order and
// machine.
support::Status check_native_executable(std::string_view bytes);

// "x86-64", "AArch64", ... as the error texts name an ELF machine number.
std::string machine_name(uint16_t machine);

}  // namespace updater
