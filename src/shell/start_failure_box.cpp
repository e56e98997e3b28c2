// The message box of a start that failed (window_part.h's ShowStartFailure), part of the window
// module: a person who started Grovekeep from a menu or a dock has no terminal on which to read
// why nothing appeared.
#include <gtk/gtk.h>

#include <cstring>

#include "shell/window_identity.h"
#include "shell/window_part.h"

namespace shell {
namespace {

void make_selectable(GtkWidget* widget, gpointer text) {
  if (GTK_IS_LABEL(widget) &&
      std::strcmp(gtk_label_get_text(GTK_LABEL(widget)), static_cast<const char*>(text)) == 0)
    gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
}

}  // namespace
}  // namespace shell

extern "C" __attribute__((visibility("default"))) bool grovekeep_show_start_failure(
    const char* app_id, const char* text) {
  // Under the desktop entry's name and icon, so a dock shows the box as Grovekeep's.
  if (!shell::start_gtk_as_application(app_id, [](std::string_view) {})) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "Grovekeep could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), "Grovekeep");
  // No window of Grovekeep's stands behind it: it is the app's only window, so it has the task
  // bar's entry (else it is lost once another window covers it) and starts raised.
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(dialog), FALSE);
  // The failure's text can be copied, to search for it or to report it. The focus starts on the
  // button, so that nothing starts out selected; Enter closes the box wherever the focus is.
  gtk_container_foreach(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
      shell::make_selectable, const_cast<char*>(text));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  if (close != nullptr) gtk_widget_grab_focus(close);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}
