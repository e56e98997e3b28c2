// Costs of the support kit on the paths every service walks: record
// writing and id hashing.
#include <benchmark/benchmark.h>

#include "support/json/json.h"
#include "support/siphash.h"

namespace {

// Rows depend only on their index, so a given count yields the same document on each run;
// "workspaces" stays an empty array.
support::Json sample_registry(int projects) {
  support::Json root = {{"projects", support::Json::array()}, {"workspaces", support::Json::array()}};
  for (int i = 0; i < projects; ++i) {
    root["projects"].push_back({{"id", std::to_string(i)},
                                {"name", "project " + std::to_string(i)},
                                {"root_path", "/home/u/src/project-" + std::to_string(i)},
                                {"default_branch", "main"}});
  }
  return root;
}

void BM_ToPretty(benchmark::State& state) {
  // Built before the loop, so the timing covers serialization and not the building of the
  // document.
  const support::Json doc = sample_registry(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(support::to_pretty(doc));
}
// With 100 times the projects, a time far above 100 times the first shows worse than linear
// growth.
BENCHMARK(BM_ToPretty)->Arg(10)->Arg(1000);

void BM_Siphash(benchmark::State& state) {
  const std::string path = "/home/user/src/some/fairly/long/repository/path";
  // The hash is otherwise unused; DoNotOptimize keeps the compiler from discarding it.
  for (auto _ : state) benchmark::DoNotOptimize(support::siphash13(path));
}
BENCHMARK(BM_Siphash);

}  // namespace
