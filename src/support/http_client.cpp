#include "support/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace support {
namespace {

void global_init_once() {
  // curl_global_init is not thread-safe itself; every handle must come after it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  CURL* handle;
  std::string* body;
  std::optional<std::size_t> max_body;
  bool too_large = false;
  bool reserved = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->max_body && sink->body->size() + n > *sink->max_body) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  if (sink->max_body && !sink->reserved) {
    // A capped body is held in one buffer of its final size, never grown by copying (which for
    // a moment holds the old buffer beside one twice its size): the announced length, which
    // curl has already held against the cap, or else the cap itself, whose pages the system
    // only hands out as the body fills them.
    sink->reserved = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const bool known = announced >= 0 && static_cast<std::size_t>(announced) <= *sink->max_body;
    try {
      sink->body->reserve(known ? static_cast<std::size_t>(announced) : *sink->max_body);
    } catch (const std::exception&) {
      // A system that commits address space at once may refuse the cap's: the body then grows.
    }
  }
  sink->body->append(data, n);
  return n;
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  // Each response (an interim 100 Continue or a followed redirect included) starts with its
  // status line; only the last response's headers are kept.
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(std::string(strip(line.substr(0, colon))),
                          std::string(strip(line.substr(colon + 1))));
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::unexpected<HttpFailure> not_started(std::string text) {
  return std::unexpected(
      HttpFailure{.kind = HttpFailure::Kind::NotStarted, .text = std::move(text)});
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  }
  return std::nullopt;
}

std::expected<HttpResponse, HttpFailure> http_exchange(const HttpRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return not_started("failed to initialize the HTTP client");
  CURL* h = curl.get();

  HttpResponse response;
  Sink sink{.handle = h, .body = &response.body, .max_body = request.max_body};
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  const char* schemes = request.schemes == HttpSchemes::HttpsOnly ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  if (request.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Signals for DNS time-outs are not safe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  if (request.timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  if (request.max_body) {
    // An announced length past the cap is refused before any of the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body));
  }

  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
  }

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Expect") == 0) has_expect = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) return not_started("failed to build the HTTP request headers");
    header_list.release();
    header_list.reset(next);
  }
  // curl would otherwise wait for a "100 Continue" before sending larger bodies.
  if (!has_expect) {
    curl_slist* next = curl_slist_append(header_list.get(), "Expect:");
    if (!next) return not_started("failed to build the HTTP request headers");
    header_list.release();
    header_list.reset(next);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    HttpFailure failure{
        .text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)),
        .received = response.body.size()};
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      failure.kind = HttpFailure::Kind::TooLarge;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      failure.kind = HttpFailure::Kind::TimedOut;
    } else if (code == CURLE_PARTIAL_FILE) {
      failure.kind = HttpFailure::Kind::CutShort;
      curl_off_t announced = -1;
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced >= 0) failure.announced = announced;
    }
    return std::unexpected(std::move(failure));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // A small body in the cap's buffer is moved to one of its own size, so an answer kept for long
  // does not keep the cap's address space with it. Only a small one: the copy is held for a
  // moment beside the original.
  if (sink.reserved && response.body.size() <= response.body.capacity() / 4 &&
      response.body.capacity() > 64 * 1024)
    response.body.shrink_to_fit();
  return response;
}

Result<HttpResponse> http_request(const HttpRequest& request) {
  auto response = http_exchange(request);
  if (!response) return fail(std::move(response.error().text));
  return std::move(*response);
}

std::expected<std::string, HttpFailure> url_scheme(const std::string& url) {
  global_init_once();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return not_started("out of memory");
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return std::unexpected(HttpFailure{.text = curl_url_strerror(rc)});
  }
  std::string scheme;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
  curl_free(part);
  return scheme;
}

}  // namespace support
