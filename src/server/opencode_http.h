// The small HTTP client that asks a workspace's OpenCode server for its MCP and language-server
// status and switches MCP servers on and off.
//
// Stateless: every call builds its own request with a limit for the whole exchange (10 s by
// default) and never retries. The calls block; callers run them on a worker (the blocking pool),
// and any number may run at once. Failures are error texts: the HTTP client's own text for
// transport errors, "HTTP <status>" for a status outside 200..299, or the JSON reader's text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace engine::opencode_http {

inline constexpr std::chrono::seconds kRequestTimeout{10};

struct McpStatus {
  std::string name;
  std::string status = "unknown";
  std::optional<std::string> error;
};

constexpr auto json_fields(std::type_identity<McpStatus>) {
  return support::record<McpStatus>("struct McpStatus")
      .member("name", &McpStatus::name)
      .member("status", &McpStatus::status)
      .member("error", &McpStatus::error);
}

struct LspStatus {
  std::string id;
  std::optional<std::string> status;
};

constexpr auto json_fields(std::type_identity<LspStatus>) {
  return support::record<LspStatus>("struct LspStatus")
      .member("id", &LspStatus::id)
      .member("status", &LspStatus::status);
}

struct ToolsStatus {
  std::vector<McpStatus> mcp;
  std::vector<LspStatus> lsp;
};

constexpr auto json_fields(std::type_identity<ToolsStatus>) {
  return support::record<ToolsStatus>("struct ToolsStatus")
      .member("mcp", &ToolsStatus::mcp)
      .member("lsp", &ToolsStatus::lsp);
}

using support::to_json;

// GET `url`; logs "GET <url> -> <status> body=<first 400 characters>" under "tools" once a
// response arrived, then answers the body (decoded lossily) for a 2xx status.
[[nodiscard]] support::Result<std::string> get_text(
    std::string_view url, std::chrono::milliseconds timeout = kRequestTimeout);

// POST "{}" as application/json to `base_url` followed directly by `path`; the body of the answer
// is not read.
[[nodiscard]] support::Status post(std::string_view base_url, std::string_view path,
                                   std::chrono::milliseconds timeout = kRequestTimeout);

// "<base>/mcp": one entry per configured MCP server, sorted by the names' bytes.
[[nodiscard]] support::Result<std::vector<McpStatus>> mcp_status(
    std::string_view base_url, std::chrono::milliseconds timeout = kRequestTimeout);

// "<base>/lsp": one entry per language server, in the server's order.
[[nodiscard]] support::Result<std::vector<LspStatus>> lsp_status(
    std::string_view base_url, std::chrono::milliseconds timeout = kRequestTimeout);

// The body parsers behind mcp_status and lsp_status.
[[nodiscard]] support::Result<std::vector<McpStatus>> parse_mcp_status(std::string_view body);
[[nodiscard]] support::Result<std::vector<LspStatus>> parse_lsp_status(std::string_view body);

}  // namespace engine::opencode_http
