// Turning a command body's value into the page's JSON answer: a result or status as its value or
// error text. A value's own JSON is support::to_json's (a list through each element's writer, an
// absent value as null).
#pragma once

#include "commands/invocation.h"
#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace commands {

template <class T>
support::Result<support::Json> answer(support::Result<T> result) {
  if (!result) return support::fail(std::move(result.error()));
  return support::Json(std::move(*result));
}

inline support::Result<support::Json> answer(support::Status status) {
  if (!status) return support::fail(std::move(status.error()));
  return support::Json();
}

}  // namespace commands
