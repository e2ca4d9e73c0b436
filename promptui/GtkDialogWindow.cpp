/*
 * Builds and runs one modal password dialog with GTK. The constructor lays out a grid (logo, the
 * fields for the view's kind, then OK and Cancel) and connects signals whose handlers only post a
 * DialogEvent. waitEvent turns the GTK main loop until an event is posted or the window is
 * destroyed; the caller then reads, clears or focuses fields. Once onDestroy has nulled window_,
 * every accessor does nothing and waitEvent answers Abort.
 */
#include "promptui/GtkDialogWindow.h"

#include "host/base/SessionMessages.h"
#include "promptui/DialogTexts.h"
#include "promptui/GtkSupport.h"

namespace OrvalisDll {

namespace {

// The label wraps, at most about 60 characters wide, so a long prompt takes more lines instead of
// widening the window.
GtkWidget* leftLabel(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    return label;
}

// The picture at the top of every dialog.
GtkWidget* logo()
{
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), "<span size='x-large' weight='bold'>Orvalis</span>");
    // A fixed size keeps the header the same height in every dialog.
    gtk_widget_set_size_request(label, 146, 56);
    return label;
}

} // namespace

// Every member that builds, runs or destroys the window holds a SessionMessages: GTK's own texts (the
// entries' menus, the error boxes) in the session's language, the process's locale untouched.

GtkDialogWindow::GtkDialogWindow(const DialogView& view) : view_(view)
{
    OrvalisLibrary::SessionMessages messages;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, texts::caption);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The PIN dialogs stay above other windows; the file dialog does not, so its file chooser can be used.
    if (view.kind != DialogKind::FileWithPassword)
        gtk_window_set_keep_above(window, TRUE);
    // With Cancel hidden the title bar offers no close button either.
    if (view.hideCancel)
        gtk_window_set_deletable(window, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(window_), 12);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_container_add(GTK_CONTAINER(window_), grid);
    // The logo spans all three columns of row 0, which is why the fields start at row 1.
    gtk_grid_attach(GTK_GRID(grid), logo(), 0, 0, 3, 1);

    // Rows used: Pin has its label at 1, entry at 2 and buttons at 3; PinConfirmation uses rows 1
    // to 4 with buttons at 5; the file dialog uses 1 to 3 with buttons at 4.
    int row = 1;
    switch (view.kind) {
    case DialogKind::Pin:
        pin_ = addPasswordField(GTK_GRID(grid), row, view.label);
        row += 2;
        break;
    case DialogKind::PinConfirmation:
        pin_ = addPasswordField(GTK_GRID(grid), row, view.label);
        confirmation_ = addPasswordField(GTK_GRID(grid), row + 2, view.label2);
        row += 4;
        break;
    case DialogKind::FileWithPassword: {
        gtk_grid_attach(GTK_GRID(grid), leftLabel(texts::fileLabel), 0, row, 1, 1);
        path_ = gtk_entry_new();
        // The path is read-only; it only changes through showPath after a Browse.
        gtk_editable_set_editable(GTK_EDITABLE(path_), FALSE);
        gtk_widget_set_hexpand(path_, TRUE);
        gtk_grid_attach(GTK_GRID(grid), path_, 1, row, 1, 1);
        browse_ = gtk_button_new_with_label(texts::browse);
        g_signal_connect(browse_, "clicked", G_CALLBACK(onBrowse), this);
        gtk_grid_attach(GTK_GRID(grid), browse_, 2, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), leftLabel(texts::filePasswordLabel), 0, row + 1, 1, 1);
        password_ = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(password_), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(password_), GTK_INPUT_PURPOSE_PASSWORD);
        // Only activate is connected here, not changed, so typed_ stays false in this dialog;
        // onActivate posts Ok for this kind anyway.
        g_signal_connect(password_, "activate", G_CALLBACK(onActivate), this);
        gtk_grid_attach(GTK_GRID(grid), password_, 1, row + 1, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), leftLabel(texts::filePasswordHint), 0, row + 2, 3, 1);
        row += 3;
        break;
    }
    }

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    GtkWidget* ok = gtk_button_new_with_label(texts::ok);
    GtkWidget* cancel = gtk_button_new_with_label(texts::cancel);
    g_signal_connect(ok, "clicked", G_CALLBACK(onOk), this);
    g_signal_connect(cancel, "clicked", G_CALLBACK(onCancel), this);
    // A hidden Cancel stays in place but greyed out, so the layout is the same.
    gtk_widget_set_sensitive(cancel, view.hideCancel ? FALSE : TRUE);
    gtk_container_add(GTK_CONTAINER(buttons), ok);
    gtk_container_add(GTK_CONTAINER(buttons), cancel);
    gtk_grid_attach(GTK_GRID(grid), buttons, 0, row, 3, 1);

    // onDelete keeps the window alive and only posts Close, so the caller decides what a close
    // means.
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
    gtk_widget_show_all(window_);
}

GtkDialogWindow::~GtkDialogWindow()
{
    OrvalisLibrary::SessionMessages messages;
    if (window_) {
        // Emptied first, so the typed text does not outlive the window in GTK's buffers.
        for (GtkWidget* entry : {pin_, confirmation_, password_})
            if (entry)
                gtk_entry_set_text(GTK_ENTRY(entry), "");
        // Only handlers on window_ are removed, so neither onDestroy nor onDelete runs against
        // this object while the window is being destroyed.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
    // Runs even when the window was already gone, so GTK's pending work is handled before
    // returning.
    flushGtkEvents();
}

// Takes two grid rows, the label above the entry, and both span all three columns; its changed
// signal is what sets typed_.
GtkWidget* GtkDialogWindow::addPasswordField(GtkGrid* grid, int row, const std::string& label)
{
    gtk_grid_attach(grid, leftLabel(label), 0, row, 3, 1);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_widget_set_hexpand(entry, TRUE);
    g_signal_connect(entry, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(entry, "changed", G_CALLBACK(onChanged), this);
    gtk_grid_attach(grid, entry, 0, row + 1, 3, 1);
    return entry;
}

// Gives null for a field the dialog's kind lacks, for example Confirmation in a Pin dialog, so the
// callers' null checks turn such calls into no-ops.
GtkWidget* GtkDialogWindow::entryOf(Field field) const
{
    switch (field) {
    case Field::Pin: return pin_;
    case Field::Confirmation: return confirmation_;
    case Field::FilePassword: return password_;
    }
    return nullptr;
}

// The first event wins until the next waitEvent: if Enter and a click both land in one loop turn,
// only the first is kept.
void GtkDialogWindow::post(DialogEvent event)
{
    if (hasEvent_)
        return;
    event_ = event;
    hasEvent_ = true;
}

DialogEvent GtkDialogWindow::waitEvent()
{
    OrvalisLibrary::SessionMessages messages;
    // Anything posted since the previous return is dropped; only events during this wait count.
    hasEvent_ = false;
    while (!hasEvent_ && window_)
        gtk_main_iteration_do(TRUE);
    // A destroyed window answers Abort even when an event had been posted.
    return window_ ? event_ : DialogEvent::Abort;
}

SecretString GtkDialogWindow::fieldText(Field field)
{
    GtkWidget* entry = entryOf(field);
    // The entry's text is copied into a SecretString at once; a missing field or a destroyed
    // window gives an empty string.
    return SecretString(entry && window_ ? gtk_entry_get_text(GTK_ENTRY(entry)) : "");
}

void GtkDialogWindow::clearField(Field field)
{
    if (GtkWidget* entry = entryOf(field); entry && window_)
        gtk_entry_set_text(GTK_ENTRY(entry), "");
}

void GtkDialogWindow::focusField(Field field)
{
    if (GtkWidget* entry = entryOf(field); entry && window_)
        gtk_widget_grab_focus(entry);
}

void GtkDialogWindow::focusBrowse()
{
    if (browse_ && window_)
        gtk_widget_grab_focus(browse_);
}

void GtkDialogWindow::showPath(const std::string& path)
{
    if (path_ && window_) {
        gtk_entry_set_text(GTK_ENTRY(path_), path.c_str());
        // The end of a long path is what tells the file: the field scrolls there; the whole path is the tip.
        gtk_editable_set_position(GTK_EDITABLE(path_), -1);
        gtk_widget_set_tooltip_text(path_, path.c_str());
    }
}

void GtkDialogWindow::showError(const std::string& text)
{
    OrvalisLibrary::SessionMessages messages;
    // The box is owned by the dialog while the window exists, so it stays modal above it;
    // otherwise it has no parent.
    runMessageBox(window_ ? GTK_WINDOW(window_) : nullptr, texts::errorCaption, text, box::okOnly | box::iconError);
}

// The handlers only record what happened; the dialog procedure acts on it after waitEvent returns.

void GtkDialogWindow::onOk(GtkButton*, gpointer self)
{
    static_cast<GtkDialogWindow*>(self)->post(DialogEvent::Ok);
}

void GtkDialogWindow::onCancel(GtkButton*, gpointer self)
{
    static_cast<GtkDialogWindow*>(self)->post(DialogEvent::Cancel);
}

void GtkDialogWindow::onBrowse(GtkButton*, gpointer self)
{
    static_cast<GtkDialogWindow*>(self)->post(DialogEvent::Browse);
}

void GtkDialogWindow::onActivate(GtkEntry*, gpointer self)
{
    // In the PIN dialogs Enter does nothing until something was typed; in the file dialog OK is the default.
    auto* dialog = static_cast<GtkDialogWindow*>(self);
    // typed_ is never reset. After typing "1" and deleting it, Enter in a PIN field still posts Ok
    // on an empty entry.
    if (dialog->typed_ || dialog->view_.kind == DialogKind::FileWithPassword)
        dialog->post(DialogEvent::Ok);
}

void GtkDialogWindow::onChanged(GtkEditable*, gpointer self)
{
    static_cast<GtkDialogWindow*>(self)->typed_ = true;
}

gboolean GtkDialogWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<GtkDialogWindow*>(self)->post(DialogEvent::Close);
    // TRUE stops GTK's default handling, which would destroy the window.
    return TRUE;
}

gboolean GtkDialogWindow::onKey(GtkWidget*, GdkEventKey* key, gpointer self)
{
    // Other keys go on to the focused widget.
    if (key->keyval != GDK_KEY_Escape)
        return FALSE;
    auto* dialog = static_cast<GtkDialogWindow*>(self);
    if (!dialog->view_.hideCancel)
        dialog->post(DialogEvent::Cancel);
    // Escape is consumed even when Cancel is hidden, so it then does nothing.
    return TRUE;
}

void GtkDialogWindow::onDestroy(GtkWidget*, gpointer self)
{
    // Ends waitEvent's loop and makes each accessor skip the widgets from now on.
    static_cast<GtkDialogWindow*>(self)->window_ = nullptr;
}

} // namespace OrvalisDll
