// How chat.db's failures are told to a person: command errors that name the store, and the
// words for why a write did not land and when what was kept will be saved.
//
// Pure functions of SQLite's result codes and texts; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace chat::store {

// The store as a person knows it, in every error text that comes from it.
inline constexpr std::string_view kStoreName = "chat.db";

// "could not {what} (chat.db): {text}", for example "could not save the message (chat.db):
// database or disk is full".
std::string store_error(std::string_view what, std::string_view text);

// Why a write was refused and when what was kept can be saved, worded from SQLite's extended
// result code; a code without words of its own is told by SQLite's `text`.
struct WriteFailure {
  std::string cause;  // "the disk is full"
  std::string until;  // "once there is room"
  bool operator==(const WriteFailure&) const = default;
};
WriteFailure write_failure(int sqlite_code, std::string_view text);

// "The answer could not be saved: {cause}. It is kept while Grovekeep runs and saved {until}."
std::string unsaved_answer_text(const WriteFailure& failure);

// What that line says instead once the answer is in chat.db.
inline constexpr std::string_view kAnswerSavedText = "The answer was saved.";
// What it says at the next start when Grovekeep was closed before chat.db took the answer.
inline constexpr std::string_view kAnswerLostText =
    "The answer could not be saved before Grovekeep was closed; the end of it was lost.";

}  // namespace chat::store
