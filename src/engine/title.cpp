/*
 * A title is obtained by opening a second session on the given connection, prompting it with a
 * fixed instruction plus the user's text, and parsing what the collector gathered meanwhile. The
 * collector is the only state shared with the code that receives updates, keyed by session id. Its
 * entry is added before the prompt and removed afterwards, and each path through generate_title
 * sends exactly one reply.
 */
#include "engine/title.h"

#include <vector>

#include "project/branch_name.h"
#include "support/unicode.h"

namespace engine::acp {

// The line order matters: parse_title_answer takes the first usable line as the title and the
// second as the branch. The closing blank line separates the instruction from the message appended
// to it.
const std::string_view kTitleInstruction =
    "For a coding session that starts with the message below, reply with EXACTLY two lines and "
    "nothing else.\n"
    "Line 1: a concise 3-6 word session title (Title Case, no surrounding quotes, no trailing "
    "punctuation).\n"
    "Line 2: a git branch name for the task \u2014 kebab-case with a conventional type prefix "
    "(feature/, bugfix/, chore/, tech/, docs/), max 40 characters.\n"
    "\n";

namespace {

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

std::string folder_text(const std::filesystem::path& folder) {
  return support::decode_lossy(folder.string());
}

}  // namespace

std::optional<GeneratedTitle> parse_title_answer(std::string_view answer) {
  // The line views below point into this string, so it has to outlive the loop.
  std::string text = support::decode_lossy(answer);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trimming again after the quotes go removes spaces that were inside them; a line holding only
    // quotes ends up empty and is skipped.
    std::string_view cleaned = support::trim(strip_quotes(support::trim(line)));
    if (!cleaned.empty()) lines.emplace_back(cleaned);
    if (lines.size() == 2) break;
  }
  if (lines.empty()) return std::nullopt;
  GeneratedTitle out{.title = support::truncate_chars(lines[0], 60)};
  // A missing branch line, or one that sanitises to nothing, still leaves a usable title.
  if (lines.size() > 1) {
    std::string branch = project::sanitize_branch(lines[1]);
    if (!branch.empty()) out.branch = std::move(branch);
  }
  return out;
}

void generate_title(const std::shared_ptr<Connection>& connection,
                    const std::filesystem::path& folder,
                    const std::shared_ptr<TitleCollector>& collector, const std::string& text,
                    TitleReply::Sender reply) {
  Json params = Json::object();
  params["cwd"] = folder_text(folder);
  params["mcpServers"] = Json::array();
  auto created = connection->request("session/new", std::move(params));
  if (!created) {
    std::move(reply).send(std::nullopt);
    return;
  }
  auto sid = created->find("sessionId");
  if (sid == created->end() || !sid->is_string()) {
    std::move(reply).send(std::nullopt);
    return;
  }
  std::string session = sid->get<std::string>();
  {
    std::lock_guard lock(collector->mutex);
    collector->texts.insert_or_assign(session, std::string());
  }

  Json block = Json::object();
  block["type"] = "text";
  block["text"] = std::string(kTitleInstruction) + text;
  Json prompt = Json::object();
  prompt["sessionId"] = session;
  prompt["prompt"] = Json::array({std::move(block)});
  // Any stop reason, and an error too, leaves the collected text to be parsed.
  (void)connection->request("session/prompt", std::move(prompt));

  std::string answer;
  {
    std::lock_guard lock(collector->mutex);
    if (auto it = collector->texts.find(session); it != collector->texts.end()) {
      // The text is taken and its entry erased under one lock, which is released before parsing.
      // If the entry is gone, the answer stays empty and the reply is none.
      answer = std::move(it->second);
      collector->texts.erase(it);
    }
  }
  std::move(reply).send(parse_title_answer(answer));
}

}  // namespace engine::acp
