// Turning a command body's value into the page's JSON answer: a list through each element's
// writer, a result or status as its value or error text, an absent value as null.
#pragma once

#include <vector>

#include "commands/invocation.h"
#include "support/json/json.h"
#include "support/result.h"

namespace commands {

// A list answered as a JSON array, each element through its own writer.
template <class T>
support::Json array_of(const std::vector<T>& items) {
  support::Json out = support::Json::array();
  for (const T& item : items) out.push_back(support::Json(item));
  return out;
}

template <class T>
support::Result<support::Json> answer(support::Result<T> result) {
  if (!result) return support::fail(std::move(result.error()));
  return support::Json(std::move(*result));
}

inline support::Result<support::Json> answer(support::Status status) {
  if (!status) return support::fail(std::move(status.error()));
  return support::Json();
}

template <class T>
support::Json optional_json(const std::optional<T>& value) {
  return value ? support::Json(*value) : support::Json();
}

}  // namespace commands
