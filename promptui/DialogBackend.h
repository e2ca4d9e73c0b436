#pragma once
// What a dialog backend does: it shows the library's windows and reports what the user did. The dialog
// procedures (PasswordDialogs.h, FileDialogs.h) hold every rule; a backend holds none.
#include "promptui/SecretText.h"

#include <memory>
#include <string>
#include <vector>

namespace OrvalisDll {

// Message-box styles and answers, with the values of the Windows message box.
namespace box {
constexpr unsigned okOnly = 0x0;
constexpr unsigned okCancel = 0x1;
constexpr unsigned yesNo = 0x4;
constexpr unsigned buttonMask = 0xF;
constexpr unsigned iconError = 0x10;
constexpr unsigned iconQuestion = 0x20;
constexpr unsigned iconWarning = 0x30;
constexpr unsigned iconInformation = 0x40;
constexpr unsigned iconMask = 0xF0;
constexpr int idOk = 1;
constexpr int idCancel = 2;
constexpr int idYes = 6;
constexpr int idNo = 7;
// The answer of a box closed by its close box (or never shown): what its cancelling button answers.
inline int closedAnswer(unsigned style)
{
    switch (style & buttonMask) {
    case okCancel: return idCancel;
    case yesNo: return idNo;
    default: return idOk;
    }
}
} // namespace box

enum class DialogKind { Pin, PinConfirmation, FileWithPassword };

// The text fields of the three dialogs.
enum class Field { Pin, Confirmation, FilePassword };

// What the user did. Abort: the dialog went away without a button (the scripted backend ran out of
// answers); it always ends the dialog as a cancel.
enum class DialogEvent { Ok, Cancel, Close, Browse, Abort };

// What a password dialog shows.
struct DialogView {
    DialogKind kind = DialogKind::Pin;
    std::string label;        // above the first password field
    std::string label2;       // above the confirmation field
    bool hideCancel = false;  // Cancel disabled, close box and Escape inert
    bool passwordPolicy = false;
};

// One open password dialog; closed when destroyed.
class DialogWindow {
public:
    virtual ~DialogWindow() = default;
    // Waits for the next button press or close request.
    virtual DialogEvent waitEvent() = 0;
    virtual SecretString fieldText(Field field) = 0;
    virtual void clearField(Field field) = 0;
    virtual void focusField(Field field) = 0;
    // Gives the focus to the file dialog's "Procurar..." button.
    virtual void focusBrowse() = 0;
    // Shows the chosen file in the file dialog's path field.
    virtual void showPath(const std::string& path) = 0;
    // An error box owned by the dialog (caption "Erro", error icon, OK); returns when it is closed.
    virtual void showError(const std::string& text) = 0;
};

class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    // A new dialog, or null when it cannot be created (no display).
    virtual std::unique_ptr<DialogWindow> openDialog(const DialogView& view) = 0;
    // A message box without owner; returns one of the box answers (closedAnswer when it cannot be shown).
    virtual int messageBox(const std::string& caption, const std::string& text, unsigned style) = 0;
    // File choosers: true with the chosen full path(s), false when cancelled or not shown.
    virtual bool chooseOpenFile(std::string& path) = 0;
    virtual bool chooseSaveFile(const std::string& proposed, std::string& path) = 0;
    virtual bool chooseOpenFiles(std::vector<std::string>& paths) = 0;
};

// The backend of this call: the scripted one when the build has it and ORVALIS_DIALOG_SCRIPT is set,
// else GTK (from the library's GTK module, opened on the first window shown).
DialogBackend& dialogBackend();

// The system error code that the exports report when a dialog cannot be created.
constexpr int kDialogCreationError = 1400;

} // namespace OrvalisDll
