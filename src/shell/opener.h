// The opener: hands URLs, files and folders to the desktop. Links go to
// xdg-open; an application is chosen from a fixed table of known editors and
// terminals, never from the caller's text. No shell is ever involved, and
// nothing that looks like an option (a leading "-") reaches a program.
//
// Thread-safe. A started program is not waited for by the caller; it runs in
// its own process group and outlives the app if it wants to. The default
// opener owns one thread ("gk-opener") that reaps the programs it started.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/process/process.h"
#include "support/result.h"

namespace shell {

// What will be started for a request.
struct OpenPlan {
  support::SpawnOptions spawn;
  // What a failure to start it names: the application as the page names it, or the target.
  std::string what;
};

// Decides what to start. `app` null: an http(s) or mailto URL, or an existing
// absolute path, goes to xdg-open. `app` given: the app must be in the table
// and `target` an existing absolute path; an editor gets it as its argument,
// a terminal gets the folder (the path's parent for a file) as its working
// folder. Everything else is refused with a sentence naming why.
support::Result<OpenPlan> plan_open(std::string_view target, std::optional<std::string_view> app);

// Only http(s) and mailto URLs: what the page's link opening may reach.
support::Result<OpenPlan> plan_open_link(std::string_view url);

class Opener {
 public:
  // Starts the plan's program; the default starts it as a child of its own,
  // reaped by the opener's thread once it ends. A program that cannot be started
  // is named with where it was looked for and the system's text ("`code` was not
  // found on PATH: No such file or directory (os error 2)"); the opener puts
  // what it could not open before that ("Could not open Visual Studio Code: ").
  using Launcher = std::function<support::Status(const OpenPlan&)>;

  Opener();
  explicit Opener(Launcher launcher);
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  // Joins the reaper; the programs still running are left running.
  ~Opener();

  // For the page's link opening (scoped to http, https and mailto).
  support::Status open_link(std::string_view url) const;
  // For the open_external command.
  support::Status open(std::string_view target, std::optional<std::string_view> app) const;

 class Reaper;

 private:
  support::Status launch(const OpenPlan& plan) const;

  std::unique_ptr<Reaper> m_reaper;  // none with a launcher of the caller's
  Launcher m_launch;
};

}  // namespace shell
