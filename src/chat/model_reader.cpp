// Reading stored entries back: strict, on the serde-compatible reader, so that a stored text that
// breaks any rule fails whole with the sentence users and tests know.
#include "chat/model.h"
#include "support/json/reader.h"

namespace chat::model {

support::Result<Entry> read_entry(std::string_view text) {
  return support::read_json(text, support::read_as<Entry>);
}

support::Result<Attachment> attachment_from_json(const Json& value) {
  // A record by key only: an array is refused as the wrong type.
  support::JsonTree tree(value);
  return support::read_as<Attachment>(tree.root());
}

}  // namespace chat::model
