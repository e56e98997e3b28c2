// Credentials as a tool's output may carry them: GitHub tokens plain, glued to terminal escapes,
// wrapped across lines, percent- or JSON-encoded, inside an Authorization header, as Basic
// credentials and as a JSON web token. Each form comes with the secret parts that must not show
// in whatever the core makes of the text; `shown_piece` says which piece of them still shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

struct TokenForm {
  std::string name;
  std::string text;                 // as the tool writes it
  std::vector<std::string> secret;  // no run of kShownRun bytes of these may show
};

// Shorter runs than this may be ordinary text ("Bad", "token").
inline constexpr size_t kShownRun = 6;

inline std::optional<std::string> shown_piece(std::string_view out, const TokenForm& form) {
  for (const std::string& secret : form.secret) {
    for (size_t at = 0; at + kShownRun <= secret.size(); ++at) {
      const std::string_view piece = std::string_view(secret).substr(at, kShownRun);
      if (out.find(piece) != std::string_view::npos) return std::string(piece);
    }
  }
  return std::nullopt;
}

inline std::vector<TokenForm> token_forms() {
  const std::string body = "Zq8RtY3uW5nM7bV2cX4kJ6hG1fD9sA0pLqWe";  // 36 after "ghp_"
  const std::string pat =                                           // 82 after "github_pat_"
      "11AQZXW3Y0_Kd83nf0Qm2LzPvT7sBh5XcJ9rWaE1uYoNiG4lHkD6gFqS8bMeZpRtUvCy2xVnQw8e3r5T7y";
  const std::string classic = "4f9c2b7e1d0a8f6e3c5b9a7d2e1f0c8b6a4d3e2f";  // 40 hexadecimal digits
  const std::string token = "ghp_" + body;
  const std::string half = body.substr(0, 14);
  const std::string rest = body.substr(14);
  // Base64 of "x-access-token:ghp_Zq8R..." and a JWT signed with nothing worth knowing.
  const std::string basic =
      "eC1hY2Nlc3MtdG9rZW46Z2hwX1pxOFJ0WTN1VzVuTTdiVjJjWDRrSjZoRzFmRDlzQTBwTHFXZQ==";
  const std::string jwt =
      "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiIxMjM0NTYiLCJleHAiOjE3MDAwMDAwMDB9."
      "c2lnbmF0dXJlLWJ5dGVzLW5vdC1yZWFs";
  return {
      {"plain", "error: token " + token + " was rejected", {body}},
      {"after a colour escape", "\x1b[31m" + token + "\x1b[0m was rejected", {body}},
      {"hexadecimal after a colour escape", "token \x1b[32m" + classic + "\x1b[0m", {classic}},
      {"fine-grained, bold, after a word", "X-Token:\x1b[1mgithub_pat_" + pat + "\x1b[22m", {pat}},
      {"an escape inside the token",
       "token ghp_" + half + "\x1b[0m" + rest + " rejected",
       {half, rest}},
      {"split across two lines", "token ghp_" + half + "\n" + rest + " rejected", {half, rest}},
      {"fine-grained split by a CRLF",
       "github_pat_" + pat.substr(0, 30) + "\r\n" + pat.substr(30),
       {pat.substr(0, 30), pat.substr(30)}},
      {"hexadecimal split across two lines",
       "oauth " + classic.substr(0, 22) + "\n" + classic.substr(22) + " expired",
       {classic.substr(0, 22), classic.substr(22)}},
      {"percent-encoded underscore",
       "GET /user?access_token=ghp%5F" + body + "&x=1 failed",
       {body}},
      {"percent-encoded prefix", "GET /?t=%67%68%70%5F" + body, {body}},
      {"JSON \\u escapes", R"({"token":"\u0067hp\u005f)" + body + R"("})", {body}},
      {"Authorization header of another scheme",
       "> Authorization: token Opaque-Secret-Value-91\n< HTTP/2.0 401",
       {"Opaque-Secret-Value-91"}},
      {"Basic credentials", "> Authorization: Basic " + basic, {basic, body}},
      {"Basic credentials without the header name",
       "proxy said: basic " + basic + " refused",
       {basic, body}},
      {"a Bearer JWT", "Authorization: Bearer " + jwt, {jwt}},
      {"a JWT after an escape", "jwt=\x1b[33m" + jwt + "\x1b[0m expired", {jwt}},
  };
}

}  // namespace testkit
