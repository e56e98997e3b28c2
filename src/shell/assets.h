// The web interface's files, embedded in the executable brotli-compressed,
// and the lookup by request path that serves them.
//
// The set is built once and never changes; `find` may be called from any
// thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace shell {

struct EmbeddedFile {
  std::string_view path;        // absolute, e.g. "/assets/index-abc.js"
  std::string_view compressed;  // brotli
  std::size_t size = 0;         // decompressed
};

// Generated at build time from the web build output.
std::span<const EmbeddedFile> embedded_files();
// The CSP sources ('sha256-...') of the entry page's inline scripts.
std::span<const std::string_view> embedded_script_hashes();

struct Asset {
  std::string path;  // the entry that answered
  std::string content_type;
  std::string body;  // decompressed
};

class AssetSet {
 public:
  explicit AssetSet(std::span<const EmbeddedFile> files);

  // The entry a request path names, by these rules: the query is not part of
  // the path; one trailing "/" is stripped and the rest percent-decoded; the
  // root names "/index.html"; else the path itself, then the path + ".html",
  // then the path + "/index.html", and finally "/index.html", so an unknown
  // path yields the entry page. None only when the set has no entry page or
  // an entry cannot be decompressed.
  std::optional<Asset> find(std::string_view target) const;

  // The entry the rules above choose, without decompressing it.
  std::optional<std::string> resolve(std::string_view target) const;

 private:
  const EmbeddedFile* lookup(std::string_view path) const;

  std::span<const EmbeddedFile> m_files;
};

// "text/html; charset=utf-8" and the like, by extension; unknown ones are
// "application/octet-stream".
std::string content_type_for(std::string_view path);

// Percent-decoding of a URL path; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace shell
