#include "fake_github.h"

#include "testkit/loopback_http_server.h"

namespace github::testing {

struct FakeGithub::Impl {
  mutable std::mutex mutex;  // guards the fields below
  std::map<std::string, FakeAnswer> routes;
  std::function<FakeAnswer(const SeenRequest&)> graphql;
  std::vector<SeenRequest> seen;

  FakeAnswer answer_for(const SeenRequest& request) {
    std::unique_lock lock(mutex);
    seen.push_back(request);
    if (request.method == "POST" && request.path.ends_with("/graphql") && graphql) {
      auto handler = graphql;
      lock.unlock();
      return handler(request);
    }
    auto it = routes.find(request.method + " " + request.path);
    if (it == routes.end()) return FakeAnswer{.status = 404, .body = R"({"message":"Not Found"})"};
    return it->second;
  }

  testkit::ScriptedResponse answer(const testkit::RecordedRequest& request) {
    const FakeAnswer a = answer_for(SeenRequest{.method = request.method,
                                                .path = request.target,
                                                .authorization = request.header("authorization"),
                                                .body = request.body});
    return testkit::ScriptedResponse{.status = a.status, .body = a.body, .delay = a.delay};
  }

  // Declared last, so it stops and joins its threads before the tables above go.
  testkit::LoopbackHttpServer server{[this](const auto& r) { return answer(r); },
                                     testkit::Connections::KeepAlive};
};

FakeGithub::FakeGithub() : m_impl(std::make_unique<Impl>()) {}

FakeGithub::~FakeGithub() = default;

std::string FakeGithub::base() const { return m_impl->server.base_url(); }

void FakeGithub::route(const std::string& method, const std::string& path, FakeAnswer answer) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->routes[method + " " + path] = std::move(answer);
}

void FakeGithub::json_route(const std::string& method, const std::string& path,
                            const support::Json& body, int status) {
  route(method, path, FakeAnswer{.status = status, .body = body.dump()});
}

void FakeGithub::on_graphql(std::function<FakeAnswer(const SeenRequest&)> handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->graphql = std::move(handler);
}

std::vector<SeenRequest> FakeGithub::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->seen;
}

std::vector<SeenRequest> FakeGithub::requests_to(const std::string& path) const {
  std::vector<SeenRequest> out;
  for (SeenRequest& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace github::testing
