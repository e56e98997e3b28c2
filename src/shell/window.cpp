#include "shell/window.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <memory>

#include "shell/app_url.h"
#include "shell/folder_chooser.h"

namespace shell {

struct Window::Widgets {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Holds the view until the window is first shown: a view inside an unmapped window counts as
  // hidden to WebKit, which then never runs the page's animation frames, so the page could not
  // draw its first screen and ask for the window. Offscreen, it renders as if on screen.
  GtkWidget* staging = nullptr;
  bool shown = false;
  // Where the next folder picker starts: beside the folder chosen last, while this process runs.
  std::string last_folder;
};

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 820;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;

bool is_web_link(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

gboolean run_work(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

struct PolicyContext {
  const WindowHost& host;
};

void open_outside(const PolicyContext& context, const char* uri) {
  const WindowCore* core = context.host.core;
  if (uri == nullptr || !is_web_link(uri) || core == nullptr) return;
  if (auto status = core->open_link(uri); !status)
    core->log(fmt::format("a link could not be opened: {}", status.error()));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& context = *static_cast<PolicyContext*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_outside(context, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (uri != nullptr && is_app_url(uri, context.host.origin)) return FALSE;
  // Off the app origin: a clicked web link goes to the browser; anything else (a dropped file,
  // a script's redirect) simply does not happen.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    open_outside(context, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void end_app(gpointer on_close) {
  if (auto& end = *static_cast<std::function<void()>*>(on_close)) end();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer on_close) {
  end_app(on_close);
  return TRUE;  // the process ends through on_close; the window is not destroyed under the page
}

gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer on_close) {
  end_app(on_close);
  return TRUE;
}

// The time of the launcher's click, which a startup id ends with ("…_TIME<ms>"): a window manager
// hands the focus only to a window presented no earlier than the person's last input.
guint32 startup_time(std::string_view id) {
  const size_t at = id.rfind("_TIME");
  if (at == std::string_view::npos) return GDK_CURRENT_TIME;
  const std::string_view digits = id.substr(at + 5);
  guint32 time = GDK_CURRENT_TIME;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  return error == std::errc() && end == digits.data() + digits.size() ? time : GDK_CURRENT_TIME;
}

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<std::function<void(support::Result<support::Json>)>*>(data);
  support::Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file != nullptr) {
      if (char* path = g_file_get_path(file)) {
        result = std::string(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  (*done)(std::move(result));
  delete done;
  g_object_unref(dialog);
}

// A driver's session takes the one view there is rather than a new one.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Grovekeep");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), view);
}

using Done = std::function<void(support::Result<support::Json>)>;

void on_clipboard_image(GtkClipboard*, GdkPixbuf* image, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  if (image == nullptr) return (*done)(support::Json(nullptr));
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(image, &png, &size, "png", &error, nullptr)) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return (*done)(support::fail("The clipboard's image could not be read: " + reason));
  }
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
  support::Json answer = {{"mime", "image/png"}, {"base64", std::string(base64)}};
  g_free(base64);
  g_free(png);
  (*done)(std::move(answer));
}

}  // namespace

Window::Window(WindowOptions options)
    : m_options(std::move(options)), m_widgets(std::make_unique<Widgets>()) {}

Window::~Window() = default;

std::unique_ptr<Window> Window::create(WindowOptions options) {
  std::unique_ptr<Window> self(new Window(std::move(options)));
  auto& w = *self->m_widgets;
  const WindowHost& opts = self->m_options.host;

  const auto web_data = opts.data_dir / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", (web_data / "cache").c_str(),
      nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  if (opts.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "is-controlled-by-automation", opts.automation, nullptr));
  if (opts.automation)
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), w.view);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);

  // Lives as long as the view, which lives as long as the process.
  auto* policy = new PolicyContext{opts};
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), policy);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "Grovekeep");
  gtk_window_set_default_size(GTK_WINDOW(w.window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &self->m_options.on_close);
  // Ctrl+Q quits as the close button does. It is the window's own key, as Quit is an application
  // menu's: it works whatever the page is doing, and the page, which may not end the process,
  // never sees it.
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_accel_group_connect(
      keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
      g_cclosure_new(G_CALLBACK(on_quit_key), &self->m_options.on_close, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(w.window), keys);
  g_object_unref(keys);
  // Realized but not mapped: the window exists, hidden, while the page loads offscreen.
  gtk_widget_realize(w.window);

  w.staging = gtk_offscreen_window_new();
  gtk_widget_set_size_request(GTK_WIDGET(w.view), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(w.staging), GTK_WIDGET(w.view));
  gtk_widget_show_all(w.staging);

  webkit_web_view_load_uri(w.view, opts.boot_url.c_str());
  return self;
}

void Window::on_gtk_thread(std::function<void()> work) {
  g_main_context_invoke(nullptr, run_work, new std::function<void()>(std::move(work)));
}

void Window::show_window() { show(ShowReason::Page); }

void Window::show(ShowReason reason, std::string startup_id, std::function<void()> shown) {
  on_gtk_thread([this, reason, startup_id = std::move(startup_id), shown = std::move(shown)] {
    auto& w = *m_widgets;
    if (w.staging != nullptr) {
      GtkWidget* view = GTK_WIDGET(w.view);
      g_object_ref(view);
      gtk_container_remove(GTK_CONTAINER(w.staging), view);
      gtk_widget_set_size_request(view, -1, -1);
      gtk_container_add(GTK_CONTAINER(w.window), view);
      g_object_unref(view);
      gtk_widget_destroy(w.staging);
      w.staging = nullptr;
    }
    gtk_widget_show_all(w.window);
    GtkWindow* window = GTK_WINDOW(w.window);
    if (reason == ShowReason::SecondStart) {
      gtk_window_deiconify(window);
      // Also ends the launcher's feedback for the second start, which never shows a window.
      if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
      gtk_window_present_with_time(window, startup_time(startup_id));
    } else {
      gtk_window_present(window);
    }
    if (const WindowCore* core = m_options.host.core; core != nullptr) {
      if (reason == ShowReason::SecondStart)
        core->log("brought forward for a second start");
      else if (!w.shown)
        core->log(reason == ShowReason::Page ? "shown at the page's request"
                                             : "shown by the start-up fallback");
    }
    w.shown = true;
    if (shown) shown();
  });
}

void Window::start_drag() {
  on_gtk_thread([this] {
    GtkWidget* window = m_widgets->window;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  });
}

void Window::toggle_maximize() {
  on_gtk_thread([this] {
    GtkWindow* window = GTK_WINDOW(m_widgets->window);
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  });
}

void Window::open_devtools() {
  on_gtk_thread(
      [this] { webkit_web_inspector_show(webkit_web_view_get_inspector(m_widgets->view)); });
}

void Window::pick_folder(std::string title,
                         std::function<void(support::Result<support::Json>)> done) {
  on_gtk_thread([this, title = std::move(title), done = std::move(done)]() mutable {
    GtkWindow* parent = GTK_WINDOW(m_widgets->window);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    start_chooser(GTK_FILE_CHOOSER(dialog), m_widgets->last_folder);
    auto remember = [this, done = std::move(done)](support::Result<support::Json> chosen) {
      if (chosen && chosen->is_string()) m_widgets->last_folder = chosen->get<std::string>();
      done(std::move(chosen));
    };
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen),
                     new std::function<void(support::Result<support::Json>)>(std::move(remember)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    mend_typed_paths(parent);
  });
}

void Window::clipboard_image(std::function<void(support::Result<support::Json>)> done) {
  on_gtk_thread([done = std::move(done)]() mutable {
    // GTK asks the clipboard's owner for the image and answers on this thread once it has it;
    // with no image on offer, it answers with none.
    gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_image,
                                new Done(std::move(done)));
  });
}

}  // namespace shell
