// The shell's own operations the page may call, as reserved command names on
// the bridge. This list is the whole grant: any other "shell:" name is
// refused.
//
//   shell:show_window      {}                 -> null
//   shell:pick_folder      {"title"?: text}   -> absolute path | null (cancelled)
//   shell:clipboard_image  {}                 -> {"mime": "image/png", "base64": text} | null
//                                                (no image on the clipboard)
//   shell:open_link        {"url": text}      -> null   (http, https, mailto only)
//   shell:start_drag       {}                 -> null
//   shell:toggle_maximize  {}                 -> null
//   shell:check_update     {}                 -> {"version": text, "cannotInstall"?: text} | null
//                                                (nothing newer); cannotInstall says why this copy
//                                                cannot install it (installed by the package
//                                                manager, say), and then an install is refused
//   shell:install_update   {"version": text}  -> null once the verified update is in place
//   shell:restart          {}                 -> no answer: the app restarts into the executable
//                                                now at its path; an error when it cannot
#pragma once

#include <array>
#include <string_view>

namespace shell {

inline constexpr std::array<std::string_view, 9> kShellOperations = {
    "shell:show_window",  "shell:pick_folder",    "shell:clipboard_image",
    "shell:open_link",    "shell:start_drag",     "shell:toggle_maximize",
    "shell:check_update", "shell:install_update", "shell:restart",
};

inline constexpr std::string_view kNoUpdaterError = "This Grovekeep cannot install updates";

inline constexpr std::string_view kHeadlessPickerError =
    "The folder picker needs the Grovekeep window; it is not available in headless mode";

inline constexpr std::string_view kHeadlessClipboardError =
    "Reading the clipboard needs the Grovekeep window; it is not available in headless mode";

}  // namespace shell
