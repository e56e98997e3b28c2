// The folder chooser of the window's picker (part of the window module): where it starts, and the
// paths a person types in it. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace shell {

// Starts `chooser` beside `last_folder` (selected in its parent, with its neighbours in view) while
// that is a folder, else in the home folder.
void start_chooser(GtkFileChooser* chooser, const std::string& last_folder);

// A path typed into GTK's own chooser, shown over `parent` in a native chooser's place where no
// portal serves, is taken as typed: Enter chooses that very folder. Call once the chooser shows.
void mend_typed_paths(GtkWindow* parent);

}  // namespace shell
