#pragma once
// GTK start-up and the message box shared by the GTK dialogs.
#include <gtk/gtk.h>

#include <string>

namespace OrvalisDll {

// Starts GTK at the first call only and answers that call's result (false when there is no display). The
// process's locale stays as it is: every call into GTK (this one, and each window built and run) holds an
// OrvalisLibrary::SessionMessages, so GTK's own texts come in the session's language on that thread only.
bool gtkReady();
// Handles whatever GTK has pending (after a window went away).
void flushGtkEvents();
// A modal message box (owned by `parent` when given) with the Windows style bits; returns its answer.
int runMessageBox(GtkWindow* parent, const std::string& caption, const std::string& text, unsigned style);

} // namespace OrvalisDll
