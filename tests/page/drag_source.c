// A file dragged from another application onto a window, as a person does it with a file
// manager: a small GTK 3 window of its own offers one file the way Nautilus does (its address
// as text/uri-list, its path as text), and the pointer, moved and pressed through XTest as a
// mouse moves it, carries it from there onto the point X, Y of the window titled TITLE and lets
// go. The drop goes over the X server's XDND protocol like any other; nothing of the target is
// touched.
//
// Usage: shell_drag_source FILE TITLE X Y [REST_MS]
//
// REST_MS (default 400) is how long the pointer rests over the target before it lets go; a
// loaded machine's web view needs longer to answer.
//
// Prints what the target asked for ("asked: TYPE"), each change of its answer to the moves
// ("answered: ACTION"; a target that would take nothing never answers with one) and, last, how
// the drag ended: "ended: dropped ACTION" when the target took the drop, "ended: refused" when
// it did not (the pointer was let go over a place that would not take it). Exits 0 once the drag has
// ended either way, 1 when it could not be made (no display, no such window, no drag within
// the time limit), 2 on bad arguments.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { INFO_URI = 1, INFO_TEXT = 2 };

// Pointer steps from the source to the target; GTK starts a drag after a few pixels.
enum { TRAVEL_STEPS = 24, STEP_MS = 15 };
// Small moves over the target, then a rest before letting go: the web view answers each move
// only once its page has seen the drag.
enum { HOVER_MOVES = 6, HOVER_MS = 60, DEFAULT_REST_MS = 400 };
enum { LIMIT_MS = 20000 };

typedef struct {
  Display* display;
  int screen;
  char* uri;
  const char* path;
  GtkWidget* source;
  int from_x, from_y;  // screen coordinates of the source's middle
  int to_x, to_y;      // screen coordinates of the drop
  int step;
  int rest_ms;
  gboolean began;
  gboolean ended;
  int status;
} Drag;

static Window find_window(Display* display, Window parent, const char* title, long* best_area) {
  Window root_return, parent_return, *children = NULL, found = 0;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; i++) {
    XWindowAttributes attributes;
    char* name = NULL;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && XFetchName(display, children[i], &name) && name) {
      long area = (long)attributes.width * attributes.height;
      if (strcmp(name, title) == 0 && area > *best_area) {
        *best_area = area;
        found = children[i];
      }
    }
    if (name) XFree(name);
    Window inner = find_window(display, children[i], title, best_area);
    if (inner) found = inner;
  }
  if (children) XFree(children);
  return found;
}

static void move_pointer(Drag* drag, int x, int y) {
  XTestFakeMotionEvent(drag->display, drag->screen, x, y, CurrentTime);
  XFlush(drag->display);
}

static void press(Drag* drag, Bool down) {
  XTestFakeButtonEvent(drag->display, 1, down, CurrentTime);
  XFlush(drag->display);
}

static void finish(Drag* drag, int status, const char* line) {
  if (drag->ended) return;
  drag->ended = TRUE;
  drag->status = status;
  printf("%s\n", line);
  fflush(stdout);
  gtk_main_quit();
}

static gboolean on_time_limit(gpointer data) {
  Drag* drag = data;
  press(drag, False);
  fprintf(stderr, "shell_drag_source: the drag did not end within %d ms\n",
          LIMIT_MS + drag->rest_ms);
  finish(drag, 1, drag->began ? "ended: no answer" : "ended: never began");
  return G_SOURCE_REMOVE;
}

static gboolean release(gpointer data) {
  Drag* drag = data;
  press(drag, False);
  return G_SOURCE_REMOVE;
}

static gboolean hover(gpointer data) {
  Drag* drag = data;
  int i = drag->step++;
  if (i < HOVER_MOVES) {
    move_pointer(drag, drag->to_x + (i % 2 ? 1 : -1) * (1 + i % 3), drag->to_y + (i % 3) - 1);
    return G_SOURCE_CONTINUE;
  }
  move_pointer(drag, drag->to_x, drag->to_y);
  g_timeout_add(drag->rest_ms, release, drag);
  return G_SOURCE_REMOVE;
}

static gboolean travel(gpointer data) {
  Drag* drag = data;
  int i = ++drag->step;
  int x = drag->from_x + (drag->to_x - drag->from_x) * i / TRAVEL_STEPS;
  int y = drag->from_y + (drag->to_y - drag->from_y) * i / TRAVEL_STEPS;
  move_pointer(drag, x, y);
  if (i < TRAVEL_STEPS) return G_SOURCE_CONTINUE;
  drag->step = 0;
  g_timeout_add(HOVER_MS, hover, drag);
  return G_SOURCE_REMOVE;
}

static gboolean press_on_source(gpointer data) {
  Drag* drag = data;
  press(drag, True);
  drag->step = 0;
  g_timeout_add(STEP_MS, travel, drag);
  return G_SOURCE_REMOVE;
}

static gboolean start(gpointer data) {
  Drag* drag = data;
  GdkWindow* window = gtk_widget_get_window(drag->source);
  GtkAllocation allocation;
  gtk_widget_get_allocation(drag->source, &allocation);
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  drag->from_x = x + allocation.x + allocation.width / 2;
  drag->from_y = y + allocation.y + allocation.height / 2;
  move_pointer(drag, drag->from_x, drag->from_y);
  g_timeout_add(100, press_on_source, drag);
  return G_SOURCE_REMOVE;
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer data) {
  // The X server needs a moment to place the window before the pointer is sent to it.
  g_timeout_add(300, start, data);
  return FALSE;
}

static const char* action_name(GdkDragAction action);

static void on_action_changed(GdkDragContext* context, GdkDragAction action, gpointer data) {
  printf("answered: %s\n", action_name(action));
  fflush(stdout);
}

static void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  Drag* drag = data;
  drag->began = TRUE;
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), drag);
}

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context,
                             GtkSelectionData* selection, guint info, guint time, gpointer data) {
  Drag* drag = data;
  gchar* type = gdk_atom_name(gtk_selection_data_get_target(selection));
  printf("asked: %s\n", type);
  fflush(stdout);
  g_free(type);
  if (info == INFO_URI) {
    gchar* uris[] = {drag->uri, NULL};
    gtk_selection_data_set_uris(selection, uris);
  } else {
    gtk_selection_data_set_text(selection, drag->path, -1);
  }
}

static gboolean on_drag_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result,
                               gpointer data) {
  Drag* drag = data;
  if (result == GTK_DRAG_RESULT_NO_TARGET) {
    finish(drag, 0, "ended: refused");
  } else {
    fprintf(stderr, "shell_drag_source: the drag failed (GTK result %d)\n", (int)result);
    finish(drag, 1, "ended: failed");
  }
  return TRUE;  // no animation of the file flying back
}

static const char* action_name(GdkDragAction action) {
  if (action & GDK_ACTION_COPY) return "copy";
  if (action & GDK_ACTION_MOVE) return "move";
  if (action & GDK_ACTION_LINK) return "link";
  return "none";
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  Drag* drag = data;
  if (drag->ended) return;
  char line[64];
  snprintf(line, sizeof line, "ended: dropped %s",
           action_name(gdk_drag_context_get_selected_action(context)));
  finish(drag, 0, line);
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: %s FILE TITLE X Y [REST_MS]\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "shell_drag_source: no X display\n");
    return 1;
  }
  Drag drag = {0};
  drag.display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  drag.screen = DefaultScreen(drag.display);
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(drag.display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "shell_drag_source: the X server has no XTest\n");
    return 1;
  }
  drag.path = argv[1];
  drag.rest_ms = argc == 6 ? atoi(argv[5]) : DEFAULT_REST_MS;
  GError* error = NULL;
  drag.uri = g_filename_to_uri(argv[1], NULL, &error);
  if (!drag.uri) {
    fprintf(stderr, "shell_drag_source: %s\n", error->message);
    return 2;
  }
  long area = 0;
  Window root = RootWindow(drag.display, drag.screen);
  Window target = find_window(drag.display, root, argv[2], &area);
  if (!target) {
    fprintf(stderr, "shell_drag_source: no window titled \"%s\" is shown\n", argv[2]);
    return 1;
  }
  Window child;
  XTranslateCoordinates(drag.display, target, root, atoi(argv[3]), atoi(argv[4]), &drag.to_x,
                        &drag.to_y, &child);

  // Away from the target, in the bottom right corner of the screen.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Files");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 80);
  gtk_window_move(GTK_WINDOW(window), DisplayWidth(drag.display, drag.screen) - 220,
                  DisplayHeight(drag.display, drag.screen) - 100);
  drag.source = gtk_event_box_new();
  gchar* name = g_path_get_basename(argv[1]);
  gtk_container_add(GTK_CONTAINER(drag.source), gtk_label_new(name));
  g_free(name);
  gtk_container_add(GTK_CONTAINER(window), drag.source);

  gtk_drag_source_set(drag.source, GDK_BUTTON1_MASK, NULL, 0,
                      GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  GtkTargetList* targets = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(targets, INFO_URI);
  gtk_target_list_add_text_targets(targets, INFO_TEXT);
  gtk_drag_source_set_target_list(drag.source, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(drag.source, "drag-begin", G_CALLBACK(on_drag_begin), &drag);
  g_signal_connect(drag.source, "drag-data-get", G_CALLBACK(on_drag_data_get), &drag);
  g_signal_connect(drag.source, "drag-failed", G_CALLBACK(on_drag_failed), &drag);
  g_signal_connect(drag.source, "drag-end", G_CALLBACK(on_drag_end), &drag);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &drag);
  g_timeout_add(LIMIT_MS + drag.rest_ms, on_time_limit, &drag);

  gtk_widget_show_all(window);
  gtk_main();
  g_free(drag.uri);
  return drag.status;
}
