// Pure pieces of the device sign-in: finding gh's one-time code in a line of its output, and the
// failure text made from what gh printed. Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace github::login {

// The first word of the form XXXX-XXXX (upper-case ASCII letters and digits) in the line.
std::optional<std::string> extract_device_code(std::string_view line);

// At most the last three lines of gh's output, the last first, joined by spaces; "GitHub sign-in
// failed" when that is empty. The sign-in hands it gh's whole output already blotted of tokens
// (auth::blot_tokens), so a token split across lines is hidden whole.
std::string failure_text(std::string_view output_log);

}  // namespace github::login

namespace github {

// A folder name for an id: ASCII letters, digits, "-" and "." kept, every other character (of
// any byte length) replaced by one "-".
std::string dir_name_for(std::string_view id);

}  // namespace github
