#include "chat/model.h"

namespace chat::model {
namespace {

// A first guess at the text's size, so that a long answer is not copied on every growth step.
std::size_t size_hint(const Entry& entry) {
  const auto* assistant = std::get_if<AssistantEntry>(&entry);
  if (assistant == nullptr) return 512;
  std::size_t size = 512;
  for (const Block& block : assistant->blocks) {
    size += 160;
    if (const auto* text = std::get_if<TextBlock>(&block)) size += text->text.size();
    if (const auto* reasoning = std::get_if<ReasoningBlock>(&block)) size += reasoning->text.size();
  }
  return size;
}

}  // namespace

bool is_final(TurnStatus status) {
  return status == TurnStatus::Completed || status == TurnStatus::Cancelled ||
         status == TurnStatus::Failed;
}

const std::string& block_id(const Block& block) {
  return std::visit([](const auto& b) -> const std::string& { return b.block_id; }, block);
}

std::string to_json_text(const Entry& entry) {
  std::string out;
  out.reserve(size_hint(entry));
  support::append_json(out, entry);
  return out;
}

}  // namespace chat::model
