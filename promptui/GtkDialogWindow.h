/*
 * Declares the GTK password dialog. It holds its widgets, the view it was built from and the one
 * pending event that its static signal handlers post.
 */
#pragma once
// One password dialog on GTK 3: the PIN, PIN-with-confirmation or file-with-password window.
#include "promptui/DialogBackend.h"

#include <gtk/gtk.h>

namespace OrvalisDll {

class GtkDialogWindow : public DialogWindow {
public:
    explicit GtkDialogWindow(const DialogView& view);
    ~GtkDialogWindow() override;
    // Copying is removed because the signal handlers hold this object's address.
    GtkDialogWindow(const GtkDialogWindow&) = delete;
    GtkDialogWindow& operator=(const GtkDialogWindow&) = delete;

    DialogEvent waitEvent() override;
    SecretString fieldText(Field field) override;
    void clearField(Field field) override;
    void focusField(Field field) override;
    void focusBrowse() override;
    void showPath(const std::string& path) override;
    void showError(const std::string& text) override;

private:
    GtkWidget* addPasswordField(GtkGrid* grid, int row, const std::string& label);
    GtkWidget* entryOf(Field field) const;
    void post(DialogEvent event);

    static void onOk(GtkButton*, gpointer self);
    static void onCancel(GtkButton*, gpointer self);
    static void onBrowse(GtkButton*, gpointer self);
    static void onActivate(GtkEntry*, gpointer self);
    static void onChanged(GtkEditable*, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onKey(GtkWidget*, GdkEventKey* key, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    // A copy of the view that the handlers read for the dialog's kind and for hideCancel.
    DialogView view_;
    // Set to null by onDestroy; every member checks it before touching a widget.
    GtkWidget* window_ = nullptr;
    GtkWidget* pin_ = nullptr;
    GtkWidget* confirmation_ = nullptr;
    GtkWidget* password_ = nullptr;
    GtkWidget* path_ = nullptr;
    GtkWidget* browse_ = nullptr;
    // Set by the first change in a PIN field and never cleared.
    bool typed_ = false;
    // With event_, holds at most one event between two waitEvent calls.
    bool hasEvent_ = false;
    DialogEvent event_ = DialogEvent::Abort;
};

} // namespace OrvalisDll
