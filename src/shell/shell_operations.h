// The sentences with which the shell refuses the page's operations (the "shell:" rows of the
// command table) where this copy of the application cannot do them.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view kNoUpdaterError = "This Grovekeep cannot install updates";

inline constexpr std::string_view kHeadlessPickerError =
    "The folder picker needs the Grovekeep window; it is not available in headless mode";

inline constexpr std::string_view kHeadlessClipboardError =
    "Reading the clipboard needs the Grovekeep window; it is not available in headless mode";

}  // namespace shell
