// One line of outside JSON (an agent's output line) read as a Json value: the same value
// nlohmann's parser gives, discarded when the line is not JSON or nests deeper than
// kMaxJsonDepth, in a fraction of nlohmann's time on the lines agents write.
//
// It reads the line in one pass and gives up on anything it is not sure to read exactly as
// nlohmann does (any error, numbers out of range, deep nesting); nlohmann then reads the line and
// its answer counts, errors included. A parser keeps its scratch space from line to line; use one
// per thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json/json.h"

namespace support {

class LineParser {
 public:
  // The line's value, or a discarded value when it is not JSON.
  Json parse(std::string_view line);
  // The value read in the one pass, or none where that pass gives up and parse() asks nlohmann.
  std::optional<Json> read_fast(std::string_view line);

 private:
  bool value(Json& out, int depth);
  bool object(Json& out, int depth);
  bool array(Json& out, int depth);
  bool string(std::string& out);
  bool escape(std::string& out);
  bool number(Json& out);
  bool literal(std::string_view word, Json&& value, Json& out);
  void skip_space();

  const char* m_pos = nullptr;
  const char* m_end = nullptr;
  std::vector<std::pair<std::string, Json>> m_members;  // of the objects being read, innermost last
  std::vector<Json> m_items;                            // of the arrays being read
};

}  // namespace support
