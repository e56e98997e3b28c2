// The running instance's door for a second start on the same app data folder: a Unix socket,
// `grovekeep.sock` in the folder (mode 0600), on which a start that finds the folder locked asks
// the running instance to bring its window forward, and then ends, instead of running twice.
//
// One line each way, then the connection ends:
//   second start:  "present\n", or "present ID\n" with the launcher's startup id (the desktop
//                  hands a window the focus against it, and its launch feedback ends with it)
//   instance:      "presented\n"  its window is shown, raised and focused
//                  "no window\n"  it runs headless and has no window to show
//                  "refused\n"    anything but a present request
// Only a peer of this process's own user (SO_PEERCRED) is heard at all. Every refusal is logged.
//
// Threads: an InstanceSocket answers on a thread of its own, one connection at a time; Present
// runs there and may call `presented` from any thread. ask_to_present blocks its caller for up to
// its limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/result.h"

namespace shell {

inline constexpr std::string_view kInstanceSocketName = "grovekeep.sock";

// How long a second start waits for the running instance before it says that one runs.
inline constexpr std::chrono::milliseconds kPresentLimit{2000};

class InstanceSocket {
 public:
  // Brings the window forward; calls `presented` once it has. Null for a headless instance.
  using Present = std::function<void(std::string startup_id, std::function<void()> presented)>;

  // Listens in `dir`, whose lock the caller holds, so that a socket file left there by an
  // instance that ended is nobody's and is replaced. Fails with the system's text.
  static support::Result<std::unique_ptr<InstanceSocket>> listen(const std::filesystem::path& dir,
                                                                 Present present);

  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;
  // Stops answering and removes the socket file.
  ~InstanceSocket();

 private:
  InstanceSocket(std::filesystem::path path, int listener, int wake, Present present);
  void serve();
  void answer(int connection);

  std::filesystem::path m_path;
  int m_listener;
  int m_wake;  // an eventfd the destructor signals
  Present m_present;
  std::thread m_thread;
};

enum class PresentAnswer {
  Presented,  // the running instance brought its window forward
  NoWindow,   // it runs headless
  Refused,    // it would not hear the request
  NoAnswer,   // nobody listens, or no answer came within the limit
};

// Asks the instance running on `dir` to present its window, passing `startup_id` (empty for none;
// an id that is not one word of printable ASCII is left out). Tries again while nobody listens yet,
// for an instance that took the lock a moment ago, until `limit` has passed.
PresentAnswer ask_to_present(const std::filesystem::path& dir, std::string_view startup_id,
                             std::chrono::milliseconds limit = kPresentLimit);

}  // namespace shell
