#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "support/runtime.h"

namespace commands {

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

Dispatcher::Dispatcher(Services& services, support::Runtime& runtime, size_t concurrent_reads)
    : m_services(services),
      m_runtime(runtime),
      m_concurrent_reads(std::max<size_t>(concurrent_reads, 1)) {}

size_t Dispatcher::default_concurrent_reads() {
  return std::max<size_t>(2, std::thread::hardware_concurrency() / 2);
}

std::string not_in_table(std::string_view name) {
  if (name.starts_with(kShellPrefix)) return fmt::format("shell operation {} is not allowed", name);
  return command_not_found(name);
}

void Dispatcher::install(std::string_view name, Entry entry) {
  m_handlers.insert_or_assign(std::string(name), std::move(entry));
}

bool Dispatcher::has_handler(std::string_view name) const {
  return m_handlers.find(name) != m_handlers.end();
}

void Dispatcher::run(const CommandSpec& spec, const Entry& entry, Call call) {
  Reply reply = call.reply ? std::move(call.reply) : Reply([](support::Result<support::Json>) {});
  // The usage-event commands take their service before their arguments.
  if (spec.service_first) {
    if (auto ok = check_services(spec, m_services); !ok)
      return reply(support::fail(std::move(ok.error())));
  }
  Invocation invocation(spec, m_services);
  invocation.open_devtools = call.open_devtools;
  entry(invocation, call.payload, std::move(reply));
}

bool Dispatcher::dispatch(Call& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  auto it = m_handlers.find(call.name);
  if (it == m_handlers.end()) return false;
  // Nobody waits for a task; it answers the call when its body ends.
  auto task = [this, spec, entry = &it->second, moved = std::move(call)]() mutable {
    run(*spec, *entry, std::move(moved));
  };
  switch (spec->run) {
    case Run::Sync:
    case Run::Direct:
      task();
      return true;
    case Run::Read:
      queue_read(std::move(task));
      return true;
    case Run::Async:
      m_runtime.spawn_blocking(std::move(task));
      return true;
  }
  return true;
}

void Dispatcher::queue_read(std::function<void()> read) {
  {
    std::lock_guard lock(m_reads_mutex);
    m_reads.push_back(std::move(read));
    if (m_reading >= m_concurrent_reads) return;  // a running lane task will take it
    ++m_reading;
  }
  m_runtime.spawn_blocking([this] { run_next_read(); });
}

// One read per task, the next in a task of its own: once the runtime stops, the reads still
// waiting are dropped with the rest of its queued work instead of holding the exit until all of
// a burst has run.
void Dispatcher::run_next_read() {
  std::function<void()> read;
  {
    std::lock_guard lock(m_reads_mutex);
    if (m_reads.empty()) {
      --m_reading;
      return;
    }
    read = std::move(m_reads.front());
    m_reads.pop_front();
  }
  read();
  m_runtime.spawn_blocking([this] { run_next_read(); });
}

}  // namespace commands
