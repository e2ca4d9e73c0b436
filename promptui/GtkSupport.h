#pragma once
// GTK start-up and the message box shared by the GTK dialogs.
#include <gtk/gtk.h>

#include <string>

namespace OrvalisDll {

// Starts GTK at the first call only and answers that call's result (false when there is no display). Sets
// the message language from the environment (LC_MESSAGES), leaving the rest of the process's locale alone.
bool gtkReady();
// Handles whatever GTK has pending (after a window went away).
void flushGtkEvents();
// A modal message box (owned by `parent` when given) with the Windows style bits; returns its answer.
int runMessageBox(GtkWindow* parent, const std::string& caption, const std::string& text, unsigned style);

} // namespace OrvalisDll
