/*
 * Wraps the GitHub service's state in JSON payloads and hands each to the emitter under its event
 * name. The inbox payload is built in one function and sent in another, so a caller decides which
 * state it is taken from and under which lock.
 */
#include "github/events.h"

namespace github::events {

void emit_accounts(const support::Emitter& emitter, const std::vector<model::AccountView>& views) {
  support::Json payload = support::Json::object();
  payload["accounts"] = support::to_json(views);
  emitter.emit(kAccounts, payload);
}

support::Json review_inbox_payload(const std::vector<model::ReviewItem>& items,
                                   const std::optional<int64_t>& refreshed_at,
                                   const std::optional<std::string>& error) {
  support::Json payload = support::Json::object();
  payload["items"] = support::to_json(items);
  payload["refreshedAt"] = support::to_json(refreshed_at);
  payload["error"] = support::to_json(error);
  return payload;
}

void emit_review_inbox(const support::Emitter& emitter, const support::Json& payload) {
  emitter.emit(kReviewInbox, payload);
}

void emit_login(const support::Emitter& emitter, const model::LoginEvent& event) {
  // A login event is sent as its own JSON conversion, with no wrapping object added here as the
  // accounts list gets.
  emitter.emit(kLogin, support::Json(event));
}

}  // namespace github::events
