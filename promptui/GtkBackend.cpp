/*
 * Implements the GTK backend's entries. Dialog windows are built by GtkDialogWindow and message
 * boxes by runMessageBox. The three file choices go through runChooser, which builds a
 * GtkFileChooserDialog, runs it modally and copies out the chosen paths. Every entry first checks
 * gtkReady, so without a display windows come back null, boxes give their closed answer and
 * choosers report a cancel.
 */
#include "promptui/GtkBackend.h"

#include "host/base/SessionMessages.h"
#include "promptui/DialogTexts.h"
#include "promptui/GtkDialogWindow.h"
#include "promptui/GtkSupport.h"

#include <gtk/gtk.h>

namespace OrvalisDll {

namespace {

// Runs a file chooser; true with the chosen local paths.
bool runChooser(GtkFileChooserAction action, const std::string& proposed, bool multiple,
                std::vector<std::string>& chosen)
{
    if (!gtkReady())
        return false;
    OrvalisLibrary::SessionMessages messages;
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // The accept button's label follows the action, and both buttons map to the responses that
    // gtk_dialog_run is compared with below.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(save ? texts::saveTitle : texts::openTitle, nullptr, action,
                                                    texts::cancel, GTK_RESPONSE_CANCEL,
                                                    save ? "Salvar" : "Abrir", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, texts::allFilesFilter);
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (!proposed.empty()) {
        // The proposal's folder, then its name when it has one (a proposal ending with "/" is a folder only).
        const std::size_t slash = proposed.find_last_of('/');
        if (slash != std::string::npos)
            gtk_file_chooser_set_current_folder(chooser, proposed.substr(0, slash == 0 ? 1 : slash).c_str());
        const std::string name = proposed.substr(slash == std::string::npos ? 0 : slash + 1);
        if (!name.empty())
            gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    if (accepted) {
        // GTK hands over a new list of newly allocated strings; each one is copied into chosen and
        // freed, and then the list itself is freed.
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = names; item; item = item->next) {
            chosen.emplace_back(static_cast<const char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(names);
    }
    gtk_widget_destroy(dialog);
    // Lets GTK finish taking the destroyed dialog down before the caller goes on.
    flushGtkEvents();
    // An accept with no file picked counts as a cancel.
    return accepted && !chosen.empty();
}

} // namespace

std::unique_ptr<DialogWindow> GtkBackend::openDialog(const DialogView& view)
{
    if (!gtkReady())
        return nullptr;
    return std::make_unique<GtkDialogWindow>(view);
}

int GtkBackend::messageBox(const std::string& caption, const std::string& text, unsigned style)
{
    if (!gtkReady())
        return box::closedAnswer(style);
    OrvalisLibrary::SessionMessages messages;
    return runMessageBox(nullptr, caption, text, style);
}

bool GtkBackend::chooseOpenFile(std::string& path)
{
    std::vector<std::string> chosen;
    if (!runChooser(GTK_FILE_CHOOSER_ACTION_OPEN, std::string(), false, chosen))
        return false;
    // Safe to take the front: runChooser answers true only with at least one path.
    path = chosen.front();
    return true;
}

bool GtkBackend::chooseSaveFile(const std::string& proposed, std::string& path)
{
    std::vector<std::string> chosen;
    if (!runChooser(GTK_FILE_CHOOSER_ACTION_SAVE, proposed, false, chosen))
        return false;
    path = chosen.front();
    return true;
}

bool GtkBackend::chooseOpenFiles(std::vector<std::string>& paths)
{
    // The chosen paths are appended to paths; it is not cleared first.
    return runChooser(GTK_FILE_CHOOSER_ACTION_OPEN, std::string(), true, paths);
}

} // namespace OrvalisDll
