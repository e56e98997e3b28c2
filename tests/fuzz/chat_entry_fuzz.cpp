// A chat entry as stored in chat.db, and written back.
#include "chat/model.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto read = chat::model::read_entry(fuzz::text_of(data, size)))
    (void)chat::model::read_entry(chat::model::to_json_text(*read));
  return 0;
}
