#include "promptui/GtkSupport.h"

#include "host/base/SessionMessages.h"
#include "promptui/DialogBackend.h"
#include "promptui/DialogTexts.h"

namespace OrvalisDll {

bool gtkReady()
{
    // Tried once per process: a second gtk_init_check after a failed one only warns on stderr.
    static const bool ready = [] {
        // GTK leaves the process's locale as the host set it; its start reads its own texts (the text
        // direction) in the session's language, like every window after it.
        gtk_disable_setlocale();
        OrvalisLibrary::SessionMessages messages;
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

void flushGtkEvents()
{
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

int runMessageBox(GtkWindow* parent, const std::string& caption, const std::string& text, unsigned style)
{
    GtkMessageType type = GTK_MESSAGE_OTHER;
    switch (style & box::iconMask) {
    case box::iconError: type = GTK_MESSAGE_ERROR; break;
    case box::iconQuestion: type = GTK_MESSAGE_QUESTION; break;
    case box::iconWarning: type = GTK_MESSAGE_WARNING; break;
    case box::iconInformation: type = GTK_MESSAGE_INFO; break;
    default: break;
    }
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const unsigned buttons = style & box::buttonMask;
    if (buttons == box::yesNo) {
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Sim", box::idYes, "Não", box::idNo, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), box::idYes);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts::ok, box::idOk);
        if (buttons == box::okCancel)
            gtk_dialog_add_button(GTK_DIALOG(dialog), texts::cancel, box::idCancel);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), box::idOk);
    }
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    flushGtkEvents();
    return response > 0 ? response : box::closedAnswer(style);
}

} // namespace OrvalisDll
