/*
 * Turns a request target into an embedded file: `resolve` cleans the target and tries candidate
 * paths in order, `lookup` matches them exactly, and `find` decompresses the entry chosen. The
 * content type follows the entry that answered, not the request, so an unknown path answered by
 * the entry page is sent as HTML. Bodies are not cached; each `find` decompresses again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the '%': in "a%2", i is 1 and i + 2 equals the size 3, so the
    // escape is cut short.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // Matching is case-sensitive and the dot counts: "a.js.map" is JSON, "a.mjs" does not match
  // ".js", and "A.PNG" falls through to the default.
  for (const auto& [extension, type] : kTypes)
    if (ends_with(path, extension)) return std::string(type);
  return "application/octet-stream";
}

// Keeps only a view, so the file table must outlive the set.
AssetSet::AssetSet(std::span<const EmbeddedFile> files) : m_files(files) {}

const EmbeddedFile* AssetSet::lookup(std::string_view path) const {
  for (const auto& file : m_files)
    if (file.path == path) return &file;
  return nullptr;
}

std::optional<std::string> AssetSet::resolve(std::string_view target) const {
  // Cut before decoding, so an escaped "%3F" stays part of the path.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto decoded = percent_decode(path);
  std::vector<std::string> candidates;
  // A malformed escape skips the candidates and gets the entry page, as the root does.
  if (decoded && !decoded->empty() && *decoded != "/") {
    std::string base = decoded->front() == '/' ? *decoded : "/" + *decoded;
    // "/docs/" tries "/docs", "/docs.html" and "/docs/index.html".
    candidates = {base, base + ".html", base + "/index.html"};
  }
  candidates.push_back("/index.html");
  for (const auto& candidate : candidates)
    if (lookup(candidate) != nullptr) return candidate;
  return std::nullopt;
}

std::optional<Asset> AssetSet::find(std::string_view target) const {
  const auto path = resolve(target);
  if (!path) return std::nullopt;
  // Not null: `resolve` returns only paths that `lookup` has found.
  const EmbeddedFile* file = lookup(*path);
  std::string body(file->size, '\0');
  size_t size = body.size();
  const auto result = BrotliDecoderDecompress(
      file->compressed.size(), reinterpret_cast<const uint8_t*>(file->compressed.data()), &size,
      reinterpret_cast<uint8_t*>(body.data()));
  // `size` went in as the buffer's capacity and came back as the bytes written; an entry shorter
  // than its recorded size is refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file->size) return std::nullopt;
  return Asset{.path = *path, .content_type = content_type_for(*path), .body = std::move(body)};
}

}  // namespace shell
