// The parser behind JsonDocument, shared by the files that hold its parts: the values and
// containers (document.cpp), the strings (document_strings.cpp) and the numbers
// (document_numbers.cpp). It follows serde_json's parser step by step (the same checks in the
// same order, the same texts, the same offsets), because callers compare whole messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/nesting.h"
#include "support/json/reader.h"
#include "support/json/scan.h"

namespace support {

class JsonParser {
 public:
  explicit JsonParser(JsonDocument& doc) : m_doc(doc), m_s(doc.m_text) {}

  void run() {
    if (!value(m_doc.m_root)) return;
    skip_blanks();
    if (m_i < m_s.size()) m_doc.m_trailing = m_i;
  }

 private:
  using Kind = JsonNode::Kind;

  // serde_json's `error` (position of the current index) and `peek_error` (one further).
  bool error(const char* text) { return fail_at(text, m_i); }
  bool peek_error(const char* text) { return fail_at(text, std::min(m_s.size(), m_i + 1)); }
  bool fail_at(const char* text, std::size_t offset) {
    m_doc.m_syntax_error = std::string(text) + m_doc.position(offset);
    return false;
  }

  void skip_blanks() {
    while (m_i < m_s.size() &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\t' || m_s[m_i] == '\r')) {
      ++m_i;
    }
  }
  bool at_end() const { return m_i >= m_s.size(); }
  char peek_or_null() const { return at_end() ? '\0' : m_s[m_i]; }

  bool value(JsonNode& n);
  bool ident(const char* rest);
  static bool overflows(uint64_t value, uint64_t digit);
  bool number(JsonNode& n, bool positive);
  bool long_integer(JsonNode& n, bool positive, uint64_t significand);
  bool decimal(JsonNode& n, bool positive, uint64_t significand, int32_t exp_before);
  bool exponent(JsonNode& n, bool positive, uint64_t significand, int32_t starting);
  bool from_parts(JsonNode& n, bool positive, uint64_t significand, int32_t exp);

  // Moves the index over bytes that need no attention in a string: anything but '"', '\\' and
  // control characters. `high` is set when a byte >= 0x80 was passed (then UTF-8 must be checked).
  void scan_plain(bool& high) { m_i = detail::scan_plain(m_s.data(), m_i, m_s.size(), high); }

  // After the opening quote; leaves the index past the closing one. A literal without escapes
  // is viewed in place; one with escapes is decoded into the document's storage.
  bool string(std::string_view& out);
  bool escape(std::string& out);
  bool hex4(uint32_t& value);
  bool unicode_escape(std::string& out);

  // After '['. On failure the items read so far stay and the node is marked truncated.
  bool array(JsonNode& n);
  bool object(JsonNode& n);
  static bool truncate(JsonNode& n, bool) {
    n.truncated = true;
    return false;
  }

  // Items and members are gathered on per-thread stacks, one per nesting level. When a
  // container ends it takes the stack's buffer as it is (no element is moved) and the stack gets
  // a new buffer the size of the last container there, for the next container at that level (in
  // this document or the next one on the thread). A container thus costs about one allocation
  // and no moves, however many items it has, as long as it is no larger than its predecessor.
  struct Scratch {
    std::vector<std::vector<JsonNode>> items = std::vector<std::vector<JsonNode>>(kMaxDepth + 1);
    std::vector<std::vector<JsonMember>> members =
        std::vector<std::vector<JsonMember>>(kMaxDepth + 1);
  };
  static Scratch& scratch() {
    thread_local Scratch stacks;
    return stacks;
  }
  template <class T>
  struct Collect {
    std::vector<T>& stack;
    std::vector<T>& into;
    int exceptions = std::uncaught_exceptions();
    ~Collect() noexcept(false) {
      if (std::uncaught_exceptions() > exceptions) {  // out of memory: the document is lost
        stack.clear();
        return;
      }
      const std::size_t size = stack.size();
      if (size == 0) return;  // an empty container keeps owning nothing
      into = std::move(stack);
      stack = std::vector<T>();
      stack.reserve(std::clamp<std::size_t>(size, 4, 1024));
    }
  };
  std::size_t depth() const { return static_cast<std::size_t>(kMaxDepth - m_depth_left); }

  static constexpr int kMaxDepth = kMaxJsonDepth;

  JsonDocument& m_doc;
  std::string_view m_s;
  std::size_t m_i = 0;
  int m_depth_left = kMaxDepth;
};

}  // namespace support
