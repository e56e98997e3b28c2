/*
 * Words SQLite's result codes and texts for a person: write_failure picks a cause and a matching
 * time clause, unsaved_answer_text sets both into one sentence, and store_error frames a given
 * text unchanged.
 */
#include "chat/store_errors.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace chat::store {

std::string store_error(std::string_view what, std::string_view text) {
  return fmt::format("could not {} ({}): {}", what, kStoreName, text);
}

WriteFailure write_failure(int sqlite_code, std::string_view text) {
  // The primary code is the low byte of the extended one.
  switch (sqlite_code & 0xff) {
    case SQLITE_FULL:
      return {"the disk is full", "once there is room"};
    case SQLITE_READONLY:
      return {fmt::format("{} is read-only", kStoreName), "once it can be written again"};
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return {fmt::format("{} may not be written", kStoreName), "once it can be written again"};
    // Extended codes land here through the mask: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10,
    // SQLITE_IOERR.
    case SQLITE_IOERR:
      return {"the disk could not be written (an I/O error)", "once it can be written again"};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {fmt::format("{} is in use by another program", kStoreName), "once it is free again"};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      // Damage may not pass by itself, hence "if" where the other cases say "once".
      return {fmt::format("{} is damaged", kStoreName), "if it can be written again"};
    case SQLITE_NOMEM:
      return {"there is not enough memory", "once there is"};
    default:
      return {std::string(text), "once it can be written again"};
  }
}

// `until` has to read on from "saved", as in "saved once there is room".
std::string unsaved_answer_text(const WriteFailure& failure) {
  return fmt::format(
      "The answer could not be saved: {}. It is kept while Grovekeep runs and saved {}.",
      failure.cause, failure.until);
}

}  // namespace chat::store
