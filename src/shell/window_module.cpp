// The window module's entry point (window_part.h): GTK's start, the window, and GTK's main loop
// with the stop requests. Built as grovekeep-window.so; the core opens it only to show a window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>

#include <utility>

#include "shell/window.h"
#include "shell/window_identity.h"
#include "shell/window_part.h"

namespace shell {
namespace {

class GtkWindowPart final : public WindowPart {
 public:
  explicit GtkWindowPart(const WindowHost& host) : m_loop(g_main_loop_new(nullptr, FALSE)) {
    m_window = Window::create(WindowOptions{
        .host = host,
        .on_close = [loop = m_loop] { g_main_loop_quit(loop); },
    });
  }
  ~GtkWindowPart() override { g_main_loop_unref(m_loop); }

  Desktop& desktop() override { return *m_window; }

  void run(std::chrono::seconds fallback) override {
    // Run again after a restart that failed: the window and its handlers are still in place.
    if (std::exchange(m_started, true)) return g_main_loop_run(m_loop);
    // Stop requests go through GLib's process-wide handlers rather than sigwait: the toolkit's
    // libraries start threads whose masks are not ours, and a signal landing there must not take
    // the default action. They merely wake the loop. (SIGUSR1 is JavaScriptCore's own.)
    auto on_stop = [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, on_stop, m_loop);
    g_unix_signal_add(SIGTERM, on_stop, m_loop);
    g_timeout_add_seconds(
        static_cast<guint>(fallback.count()),
        [](gpointer window) -> gboolean {
          static_cast<Window*>(window)->show_fallback();
          return G_SOURCE_REMOVE;
        },
        m_window.get());
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    g_main_loop_run(m_loop);
  }

  void quit() override {
    g_main_context_invoke(
        nullptr,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        m_loop);
  }

  void present(std::string startup_id, std::function<void()> presented) override {
    m_window->present(std::move(startup_id), std::move(presented));
  }

 private:
  GMainLoop* m_loop;
  std::unique_ptr<Window> m_window;
  bool m_started = false;
};

}  // namespace
}  // namespace shell

extern "C" __attribute__((visibility("default"))) shell::WindowPart* grovekeep_open_window(
    const shell::WindowHost& host) {
  const auto log = [core = host.core](std::string_view message) {
    if (core != nullptr) core->log(message);
  };
  if (!shell::start_gtk_as_application(host.app_id, log)) return nullptr;
  return new shell::GtkWindowPart(host);
}
