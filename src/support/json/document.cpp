/*
 * Parses JSON text into a tree of nodes that record their kind and the offsets where they begin
 * and end. Constructing a JsonDocument runs the parser at once: value looks at the first byte and
 * hands over to ident, number, string, array or object, and the containers call value again for
 * what they hold. The first failure stores its message in the document and comes back as false
 * through every level, while the containers on the way keep what they had read. finish then turns
 * the stored outcome into a Status.
 */
#include "support/json/document_parser.h"

namespace support {

bool JsonParser::value(JsonNode& n) {
  skip_blanks();
  n.begin = m_i;
  // Scalars get their kind only on success, so a failed one stays Broken. array and object set
  // theirs at once and are marked truncated instead.
  n.kind = Kind::Broken;
  bool ok;
  if (at_end()) {
    ok = peek_error("EOF while parsing a value");
  } else {
    switch (m_s[m_i]) {
      case 'n':
        ++m_i;
        ok = ident("ull");
        if (ok) n.kind = Kind::Null;
        break;
      case 't':
      case 'f': {
        bool truth = m_s[m_i] == 't';
        ++m_i;
        ok = ident(truth ? "rue" : "alse");
        if (ok) {
          n.kind = Kind::Bool;
          n.boolean = truth;
        }
        break;
      }
      case '-':
        ++m_i;
        ok = number(n, false);
        break;
      case '"':
        ++m_i;
        ok = string(n.text);
        if (ok) n.kind = Kind::String;
        break;
      case '[':
      case '{':
        // The level is taken before the container is entered, so at most kMaxDepth - 1 containers
        // can nest. The limit's early exit does not give the level back, which is harmless because
        // any failure ends the parse.
        if (--m_depth_left == 0) {
          ok = peek_error("recursion limit exceeded");
          break;
        }
        ++m_i;
        ok = m_s[m_i - 1] == '[' ? array(n) : object(n);
        ++m_depth_left;
        break;
      default:
        if (m_s[m_i] >= '0' && m_s[m_i] <= '9') {
          ok = number(n, true);
        } else {
          ok = peek_error("expected value");
        }
    }
  }
  n.end = m_i;
  return ok;
}

// Matches the rest of a literal whose first letter value has consumed. A wrong byte is consumed
// before the error, so the reported column includes it.
bool JsonParser::ident(const char* rest) {
  for (const char* p = rest; *p; ++p) {
    if (at_end()) return error("EOF while parsing a value");
    if (m_s[m_i++] != *p) return error("expected ident");
  }
  return true;
}

// After '['. On failure the items read so far stay and the node is marked truncated.
bool JsonParser::array(JsonNode& n) {
  n.kind = Kind::Array;
  // value has already lowered m_depth_left, so nested containers use a different stack. That keeps
  // this one from growing while an item is parsed, and the reference from items.back() stays
  // valid.
  auto& items = scratch().items[depth()];
  // Its destructor hands the items to the node on every return, which is how a truncated array
  // keeps them.
  Collect<JsonNode> collect{items, n.items};
  bool first = true;
  for (;;) {
    skip_blanks();
    if (at_end()) return truncate(n, peek_error("EOF while parsing a list"));
    if (m_s[m_i] == ']') break;
    if (!first) {
      if (m_s[m_i] != ',') return truncate(n, peek_error("expected `,` or `]`"));
      ++m_i;
      skip_blanks();
    }
    first = false;
    if (at_end()) return truncate(n, peek_error("EOF while parsing a value"));
    // A bracket here can only follow a comma, since "[]" has left the loop above.
    if (m_s[m_i] == ']') return truncate(n, peek_error("trailing comma"));
    items.emplace_back();
    if (!value(items.back())) return truncate(n, false);
  }
  ++m_i;
  return true;
}

// Works like array, with the same stack rule for the reference to the current member. A member is
// added only once its key has been read whole.
bool JsonParser::object(JsonNode& n) {
  n.kind = Kind::Object;
  auto& members = scratch().members[depth()];
  Collect<JsonMember> collect{members, n.members};
  bool first = true;
  for (;;) {
    skip_blanks();
    if (at_end()) return truncate(n, peek_error("EOF while parsing an object"));
    if (m_s[m_i] == '}') break;
    if (!first) {
      if (m_s[m_i] != ',') return truncate(n, peek_error("expected `,` or `}`"));
      ++m_i;
      skip_blanks();
    }
    first = false;
    if (at_end()) return truncate(n, peek_error("EOF while parsing a value"));
    if (m_s[m_i] == '}') return truncate(n, peek_error("trailing comma"));
    if (m_s[m_i] != '"') return truncate(n, peek_error("key must be a string"));
    ++m_i;
    std::string_view key;
    if (!string(key)) return truncate(n, false);
    skip_blanks();
    JsonMember& member = members.emplace_back();
    member.key = key;
    // Until a value is read the member holds a Broken one of zero length. For {"a" 1} the member
    // "a" survives with after_key = 5, the offset where the colon was expected.
    member.after_key = m_i;
    member.value.begin = member.value.end = m_i;
    member.value.kind = Kind::Broken;
    if (at_end()) return truncate(n, peek_error("EOF while parsing an object"));
    if (m_s[m_i] != ':') return truncate(n, peek_error("expected `:`"));
    ++m_i;
    if (!value(member.value)) return truncate(n, false);
  }
  ++m_i;
  return true;
}

// m_text is taken from m_owned and not from the argument, so m_owned has to be initialised first.
JsonDocument::JsonDocument(std::string_view text) : m_owned(text), m_text(m_owned) { parse(); }

// Nodes for strings without escapes view this text directly, so the caller must keep it alive and
// unchanged as long as the document is used.
JsonDocument::JsonDocument(std::string_view text, Borrow) : m_text(text) { parse(); }

void JsonDocument::parse() {
  JsonParser parser(*this);
  parser.run();
}

std::string JsonDocument::position(std::size_t offset) const {
  offset = std::min(offset, m_text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (m_text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

JsonValue JsonDocument::root() const { return JsonValue(m_root, this, JsonOrigin::Text); }

Status JsonDocument::finish() const {
  if (m_syntax_error) return fail(*m_syntax_error);
  // The stored index is that of the first extra byte; adding one makes the column count it, so "1
  // x" reports column 3.
  if (m_trailing) return fail("trailing characters" + position(*m_trailing + 1));
  return {};
}

}  // namespace support
