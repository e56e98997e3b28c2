// The thin layer over the `gh` tool. Each account is a separate gh sign-in kept in a
// configuration folder of its own; the core never stores a token, it asks gh when it needs one.
//
// Plain blocking functions without state, callable from any thread. Errors are the sentences the
// user reads: gh's own trimmed error output, or, when gh said nothing there, how it ended; else a
// text naming what went wrong. No token ever appears in an error text.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process/process.h"
#include "support/result.h"

namespace github::auth {

// gh must answer a token query or a sign-out within this time; otherwise it is killed and reaped.
inline constexpr std::chrono::milliseconds kGhLimit{30'000};
// A token sign-in asks the host to validate the token: against a host that does not answer, gh
// would wait as long as the network lets it.
inline constexpr std::chrono::milliseconds kTokenLoginLimit{60'000};

// The error of a sign-in ended by its caller.
inline constexpr std::string_view kSignInCancelled = "the sign-in was cancelled";

// The environment changes under which gh writes plain text even when the user's environment
// forces colour or a terminal: NO_COLOR set, CLICOLOR_FORCE and GH_FORCE_TTY removed.
std::vector<support::EnvChange> plain_output_env();

// A gh invocation without arguments: gh from PATH pointed at `config_dir` and `host`, with no
// prompts, no update notices and no colour (plain_output_env). The token variables of the
// environment are removed, since gh would prefer them over the folder's own sign-in. Standard input
// is closed.
support::SpawnOptions gh_command(const std::filesystem::path& config_dir, std::string_view host);

// `gh auth token --hostname HOST` for the folder. gh is ended as soon as `cancel` (when given) is
// set, and the error is then kSignInCancelled.
[[nodiscard]] support::Result<std::string> fetch_token(const std::filesystem::path& config_dir,
                                                       std::string_view host,
                                                       const std::atomic<bool>* cancel = nullptr);

// `gh auth login --hostname HOST --git-protocol https --with-token`, the token (trimmed) and one
// line feed written to gh's input. gh is ended when it has not finished within `limit`, or as
// soon as `cancel` (when given) is set; the error then says which.
[[nodiscard]] support::Status login_with_token(const std::filesystem::path& config_dir,
                                               std::string_view host, std::string_view token,
                                               std::chrono::milliseconds limit = kTokenLoginLimit,
                                               const std::atomic<bool>* cancel = nullptr);

// A text of gh's made fit for an event, an error text or the log, its terminal escapes already
// removed (support::plain_terminal_text): `secret` (when given) and everything shaped like a
// credential replaced by "***". Matched in the text as it reads with its percent-encoding and
// JSON \u escapes decoded, and hidden where gh wrote it:
//   - a ghp_, gho_, ghu_, ghs_, ghr_ or github_pat_ prefix after any character at all, with the
//     run of letters, digits and '_' after it (a token cut short or of an unknown length is a
//     secret all the same); one shorter than its kind goes on across a line break;
//   - the 40 hexadecimal digits of the oldest kind, alone or split by a line break;
//   - the value of an Authorization header, whatever its scheme, to the end of its line;
//   - Basic credentials (Base64 of a "user:secret") and JSON web tokens, by their shape.
// The one redaction of everything the core takes from gh's output.
std::string blot_tokens(std::string_view text, std::string_view secret = {});

// `gh auth logout --hostname HOST` for the folder; the outcome does not matter to the caller.
void logout(const std::filesystem::path& config_dir, std::string_view host);

// The version in gh's "--version" output: the third word of its first line, made plain and
// blotted.
std::optional<std::string> extract_gh_version(std::string_view text);

}  // namespace github::auth
