// The three events of the GitHub service and their payloads. Emitting never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "github/model.h"
#include "support/emitter.h"

namespace github::events {

inline constexpr std::string_view kAccounts = "github:accounts";
inline constexpr std::string_view kReviewInbox = "github:review_inbox";
inline constexpr std::string_view kLogin = "github:login";

// {"accounts": [AccountView...]}
void emit_accounts(const support::Emitter& emitter, const std::vector<model::AccountView>& views);

// {"items": [...], "refreshedAt": ms|null, "error": text|null}
support::Json review_inbox_payload(const std::vector<model::ReviewItem>& items,
                                   const std::optional<int64_t>& refreshed_at,
                                   const std::optional<std::string>& error);
void emit_review_inbox(const support::Emitter& emitter, const support::Json& payload);

void emit_login(const support::Emitter& emitter, const model::LoginEvent& event);

}  // namespace github::events
