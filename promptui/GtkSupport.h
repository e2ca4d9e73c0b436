#pragma once
// GTK start-up and the message box shared by the GTK dialogs.
#include <gtk/gtk.h>

#include <string>

namespace OrvalisDll {

// Starts GTK once, leaving the process's locale alone; false when there is no display.
bool gtkReady();
// Handles whatever GTK has pending (after a window went away).
void flushGtkEvents();
// A modal message box (owned by `parent` when given) with the Windows style bits; returns its answer.
int runMessageBox(GtkWindow* parent, const std::string& caption, const std::string& text, unsigned style);

} // namespace OrvalisDll
