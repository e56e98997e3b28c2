#include "support/json/large_reader.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "support/json/nesting.h"

namespace support {
namespace {

using Members = Json::object_t::Container;  // the vector under the ordered object

// The heap block malloc hands out for `bytes`: its header and 16-byte rounding, 32 at least.
std::size_t block(std::size_t bytes) {
  return std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t{15});
}

// A text's own buffer beyond the 15 bytes std::string keeps in place.
std::size_t text_buffer(std::size_t length) { return length > 15 ? block(length + 1) : 0; }

// The first walk: the text checked, each container's element count in the order they open, and
// what the value will take, stopped as soon as that passes `budget`.
class Survey {
 public:
  explicit Survey(std::size_t budget) : m_budget(budget) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t& text) {
    return value() && charge(block(sizeof(Json::string_t)) + text_buffer(text.size()));
  }
  bool binary(Json::binary_t&) { return false; }  // never in a JSON text
  bool start_object(std::size_t) { return open(true); }
  bool key(Json::string_t& text) {
    ++counts[m_open.back().first];
    return charge(text_buffer(text.size()));
  }
  bool end_object() { return close(sizeof(Members::value_type)); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(sizeof(Json)); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // In blocks that never move: a vector's doubling would for a moment hold its old copy beside
  // one twice as large. A text under 4 GiB holds no more elements than fit.
  std::deque<std::uint32_t> counts;
  bool too_costly = false;

 private:
  bool charge(std::size_t bytes) {
    m_cost += bytes;
    if (m_cost <= m_budget) return true;
    too_costly = true;
    return false;
  }
  // A value in an array is one more element of it; an object's members are counted by key.
  bool value() {
    if (!m_open.empty() && !m_open.back().second) ++counts[m_open.back().first];
    return true;
  }
  bool open(bool object) {
    if (!value() || m_open.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return false;
    counts.push_back(0);
    m_open.emplace_back(counts.size() - 1, object);
    // The container's own heap object, and its count kept for the second walk.
    return charge(block(sizeof(Json::array_t)) + sizeof(std::uint32_t));
  }
  bool close(std::size_t element) {
    const std::size_t n = counts[m_open.back().first];
    m_open.pop_back();
    return charge(n > 0 ? block(n * element) : 0);
  }

  std::size_t m_budget;
  std::size_t m_cost = sizeof(Json);
  std::vector<std::pair<std::size_t, bool>> m_open;  // count index, is an object
};

// A repeated key of a finished object: its first place takes the last value, the other places
// go. Rare (no well-meaning server repeats a key), so the object is rebuilt when it happens.
void merge_repeated_keys(Json& object) {
  Members& members = object.get_ref<Json::object_t&>();
  const std::size_t n = members.size();
  if (n < 2) return;
  auto same_key = [&](std::size_t a, std::size_t b) {
    return members[a].first == members[b].first;
  };
  std::vector<std::size_t> order;
  if (n <= 8) {
    bool repeated = false;
    for (std::size_t i = 1; i < n && !repeated; ++i) {
      for (std::size_t j = 0; j < i && !repeated; ++j) repeated = same_key(i, j);
    }
    if (!repeated) return;
  }
  order.resize(n);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(
      order, [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
  std::vector<bool> dropped(n, false);
  bool any = false;
  for (std::size_t g = 0; g < n;) {
    std::size_t end = g + 1;
    while (end < n && same_key(order[g], order[end])) ++end;
    if (end - g > 1) {
      any = true;
      members[order[g]].second = std::move(members[order[end - 1]].second);
      for (std::size_t k = g + 1; k < end; ++k) dropped[order[k]] = true;
    }
    g = end;
  }
  if (!any) return;
  Json merged = Json::object();
  Members& kept = merged.get_ref<Json::object_t&>();
  kept.reserve(static_cast<std::size_t>(std::ranges::count(dropped, false)));
  for (std::size_t i = 0; i < n; ++i) {
    if (!dropped[i]) kept.emplace_back(members[i].first, std::move(members[i].second));
  }
  object = std::move(merged);
}

// The second walk, over a text the first found sound: every container reserved to its count, so
// no element moves once placed and the pointers held here stay valid.
class Build {
 public:
  explicit Build(const std::deque<std::uint32_t>& counts) : m_counts(counts) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& text) { return put(text); }  // a copy sized to the text
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open<Json::object_t>(Json::object()); }
  bool key(Json::string_t& text) {
    Members& members = m_stack.back()->get_ref<Json::object_t&>();
    // Appended without nlohmann's look-up among the keys before it; repeats are merged at the end.
    members.emplace_back(text, nullptr);
    m_member = &members.back().second;
    return true;
  }
  bool end_object() {
    merge_repeated_keys(*m_stack.back());
    m_stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open<Json::array_t>(Json::array()); }
  bool end_array() {
    m_stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Json root;

 private:
  Json& slot() {
    if (m_stack.empty()) return root;
    Json& top = *m_stack.back();
    if (top.is_array()) return top.get_ref<Json::array_t&>().emplace_back();
    return *m_member;
  }
  template <class Elements>
  bool open(Json empty) {
    Json& at = slot();
    at = std::move(empty);
    at.get_ref<Elements&>().reserve(m_counts[m_next++]);
    m_stack.push_back(&at);
    return true;
  }
  template <class V>
  bool put(V&& v) {
    slot() = Json(std::forward<V>(v));
    return true;
  }

  const std::deque<std::uint32_t>& m_counts;
  std::size_t m_next = 0;
  std::vector<Json*> m_stack;
  Json* m_member = nullptr;
};

}  // namespace

std::expected<Json, LargeJsonRefusal> read_large_json(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(LargeJsonRefusal::TooCostly);
  }
  Survey survey(kLargeJsonCostFactor * text.size() + kLargeJsonCostAllowance);
  if (!Json::sax_parse(text, &survey)) {
    return std::unexpected(survey.too_costly ? LargeJsonRefusal::TooCostly
                                             : LargeJsonRefusal::NotJson);
  }
  Build build(survey.counts);
  if (!Json::sax_parse(text, &build)) return std::unexpected(LargeJsonRefusal::NotJson);
  return std::move(build.root);
}

}  // namespace support
