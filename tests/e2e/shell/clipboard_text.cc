// Prints the X clipboard's text (empty when there is none); the launcher
// test reads the page's text this way after a select-all and copy.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text) std::fputs(text, stdout);
  g_free(text);
  return 0;
}
