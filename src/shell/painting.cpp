/*
 * Looks for a GPU render node and for Mesa's software switch, and from the two decides whether to
 * set the engine's CPU painting variable in this process's environment.
 */
#include "shell/painting.h"

#include <stdlib.h>

#include <system_error>

namespace shell {

bool software_gl_only(const std::filesystem::path& dri_dir,
                      std::optional<std::string_view> always_software) {
  // Mesa's own rule: any value but "0" (and the empty one) means software.
  if (always_software && !always_software->empty() && *always_software != "0") return true;
  std::error_code error;
  // A folder that is missing or unreadable sets `error` and counts as having no render node. An
  // entry such as renderD128 settles it; card0 alone does not.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void choose_painting() {
  const char* always_software = ::getenv("LIBGL_ALWAYS_SOFTWARE");
  const bool software =
      software_gl_only("/dev/dri", always_software != nullptr
                                       ? std::optional<std::string_view>(always_software)
                                       : std::nullopt);
  if (software) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", /*overwrite=*/0);
}

}  // namespace shell
