// A loopback stand-in for GitHub's API: answers each request with what the test's route table
// says and records every request it saw. Runs on its own threads; safe to query from the test.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/json/json.h"

namespace github::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

struct FakeAnswer {
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};
};

class FakeGithub {
 public:
  FakeGithub();
  ~FakeGithub();

  // "http://127.0.0.1:PORT", usable as an account's API base.
  std::string base() const;

  // Answer for "METHOD /path"; unknown routes get 404 {"message":"Not Found"}.
  void route(const std::string& method, const std::string& path, FakeAnswer answer);
  // The answer to a GraphQL POST chosen by the request (the route table does not apply to it).
  void on_graphql(std::function<FakeAnswer(const SeenRequest&)> handler);
  void json_route(const std::string& method, const std::string& path, const support::Json& body,
                  int status = 200);

  std::vector<SeenRequest> requests() const;
  std::vector<SeenRequest> requests_to(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace github::testing
