/*
 * Sends blocking requests to a server and turns its JSON answers into lists. mcp_status and
 * lsp_status both go through get_text, which fetches, logs and checks the status, and then hand
 * the body to a parser that needs no network. post applies the same success test but ignores the
 * body. A failure at any stage is passed up as an error, so callers get a whole list or none.
 */
#include "server/opencode_http.h"

#include <map>

#include "server/http_status.h"
#include "support/http_client.h"
#include "support/json/reader.h"
#include "support/log.h"
#include "support/unicode.h"

namespace engine::opencode_http {
namespace {

// Shortens the log line only; get_text still returns the whole body.
constexpr size_t kLoggedBodyChars = 400;

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

support::Result<std::string> get_text(std::string_view url, std::chrono::milliseconds timeout) {
  support::HttpRequest request;
  request.url = std::string(url);
  request.timeout = timeout;
  auto response = support::http_request(request);
  if (!response) return support::fail(response.error());
  std::string body = support::decode_lossy(response->body);
  // Logged before the status test, so a refused request still leaves its body in the log; the
  // error returned below carries the status alone.
  logx::log("tools", "GET " + std::string(url) + " -> " + status_text(response->status) +
                         " body=" + support::truncate_chars(body, kLoggedBodyChars));
  if (!is_success(response->status)) {
    return support::fail("HTTP " + status_text(response->status));
  }
  return body;
}

support::Status post(std::string_view base_url, std::string_view path,
                     std::chrono::milliseconds timeout) {
  // No slash is added between the two parts, so path has to begin with one when base_url ends
  // without it.
  auto response = support::http_request({
      .method = "POST",
      .url = std::string(base_url) + std::string(path),
      .headers = {{"content-type", "application/json"}},
      .body = "{}",
      .timeout = timeout,
  });
  if (!response) return support::fail(response.error());
  if (!is_success(response->status)) {
    return support::fail("HTTP " + status_text(response->status));
  }
  return {};
}

support::Result<std::vector<McpStatus>> mcp_status(std::string_view base_url,
                                                   std::chrono::milliseconds timeout) {
  // The slash is added here, so a base_url that already ends in one would ask for "//mcp".
  auto body = get_text(std::string(base_url) + "/mcp", timeout);
  if (!body) return support::fail(body.error());
  return parse_mcp_status(*body);
}

support::Result<std::vector<LspStatus>> lsp_status(std::string_view base_url,
                                                   std::chrono::milliseconds timeout) {
  auto body = get_text(std::string(base_url) + "/lsp", timeout);
  if (!body) return support::fail(body.error());
  return parse_lsp_status(*body);
}

support::Result<std::vector<McpStatus>> parse_mcp_status(std::string_view body) {
  return support::read_json(
      body, [](const support::JsonValue& root) -> support::Result<std::vector<McpStatus>> {
        // A name given twice keeps its later entry; the map also yields the byte order of names.
        std::map<std::string, McpStatus> by_name;
        auto ok = root.for_each_member(
            "a map",
            [&](const support::JsonMember& member,
                const support::JsonValue& value) -> support::Status {
              std::optional<std::string> status;
              std::optional<std::string> error;
              auto read = support::read_object(
                  value, "struct Entry",
                  {support::field("status", status), support::field("error", error)});
              if (!read) return read;
              // Replaces the earlier entry of the same name whole, so its error text does not
              // survive beside the later status. A status still unset after the read becomes
              // "unknown".
              by_name.insert_or_assign(member.key, McpStatus{.name = member.key,
                                                             .status = status.value_or("unknown"),
                                                             .error = std::move(error)});
              return {};
            });
        // Entries already collected are dropped with the map when the walk fails.
        if (!ok) return support::fail(ok.error());
        std::vector<McpStatus> list;
        list.reserve(by_name.size());
        for (auto& [name, entry] : by_name) list.push_back(std::move(entry));
        return list;
      });
}

// Unlike the MCP parser, this one keeps entries in the order they are visited and does not merge
// those that share an id.
support::Result<std::vector<LspStatus>> parse_lsp_status(std::string_view body) {
  return support::read_json(
      body, [](const support::JsonValue& root) -> support::Result<std::vector<LspStatus>> {
        std::vector<LspStatus> list;
        auto ok = root.for_each_item([&](const support::JsonValue& item) -> support::Status {
          std::optional<std::string> id;
          std::optional<std::string> status;
          std::optional<std::string> state;
          auto read =
              support::read_object(item, "struct Entry",
                                   {support::field("id", id), support::field("status", status),
                                    support::field("state", state)});
          if (!read) return read;
          // Taken before the push, so it is the entry's position counted from 0: a third item
          // without an id becomes "lsp-2" even when the first two had their own.
          const size_t index = list.size();
          // status wins when both it and state are given. With neither, the field stays empty
          // instead of becoming "unknown" as for MCP.
          list.push_back(LspStatus{.id = id ? std::move(*id) : "lsp-" + std::to_string(index),
                                   .status = status ? std::move(status) : std::move(state)});
          return {};
        });
        if (!ok) return support::fail(ok.error());
        return list;
      });
}

}  // namespace engine::opencode_http
