#include "shell/folder_chooser.h"

namespace shell {
namespace {

// GTK's own chooser (where no portal serves) completes a typed path inline: once a folder's
// listing arrives it appends the one entry that matches, selected, and Enter takes it. So
// "…/repo" turns into "…/repo/", which Enter opens, choosing the first folder in it, and for a
// repository that is ".git". Only these unasked completions are refused; Tab still completes and
// the list of matches still shows.
gboolean refuse_inline_completion(GtkEntryCompletion*, gchar*, gpointer) { return TRUE; }

constexpr const char* kMended = "grovekeep-mended";

// The location entry exists only while the chooser shows it (after Ctrl+L, or a typed "/"), and
// takes the focus when it appears.
void on_chooser_focus(GtkWindow*, GtkWidget* focus, gpointer) {
  // Looked up each time: GTK registers the type only when it makes the first entry.
  const GType entry_type = g_type_from_name("GtkFileChooserEntry");
  if (focus == nullptr || entry_type == 0 || !G_TYPE_CHECK_INSTANCE_TYPE(focus, entry_type) ||
      !GTK_IS_ENTRY(focus) || g_object_get_data(G_OBJECT(focus), kMended) != nullptr)
    return;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
  if (completion == nullptr) return;
  g_signal_connect(completion, "insert-prefix", G_CALLBACK(refuse_inline_completion), nullptr);
  g_object_set_data(G_OBJECT(focus), kMended, focus);
}

}  // namespace

void start_chooser(GtkFileChooser* chooser, const std::string& last_folder) {
  // Left alone, GTK opens on its recent files, an empty list for folders.
  if (!last_folder.empty() && g_file_test(last_folder.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_filename(chooser, last_folder.c_str());
  else
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

void mend_typed_paths(GtkWindow* parent) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    GtkWindow* window = GTK_WINDOW(at->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || gtk_window_get_transient_for(window) != parent ||
        g_object_get_data(G_OBJECT(window), kMended) != nullptr)
      continue;
    g_signal_connect(window, "set-focus", G_CALLBACK(on_chooser_focus), nullptr);
    g_object_set_data(G_OBJECT(window), kMended, window);
    // A chooser that remembers its typing mode opens with the entry focused already.
    on_chooser_focus(window, gtk_window_get_focus(window), nullptr);
  }
  g_list_free(windows);
}

}  // namespace shell
