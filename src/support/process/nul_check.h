// The system takes every text of a start as a C string and would cut it at a NUL character, so
// the child would get another argument, folder or variable than the one given: such a start is
// refused before anything is started.
#pragma once

#include <optional>
#include <string>

#include "support/process/process.h"

namespace support::detail {

// Which text of the options holds a NUL character, as the sentence FailedToStart carries
// ("argument 3 holds a NUL character"); none when no text does.
std::optional<std::string> cut_by_nul(const SpawnOptions& options);

}  // namespace support::detail
