#pragma once
// The procedures of the three password dialogs: the length, confirmation, policy and password checks
// that decide whether OK ends the dialog, with the message shown for each refusal.
#include "promptui/SecretText.h"

#include <functional>
#include <string>

namespace OrvalisDll {

// A test of a typed password: true accepts it.
using PasswordCheck = std::function<bool(const char* password)>;

enum class DialogOutcome { NotCreated, Accepted, Cancelled };

// The PIN dialog. `policy` refused shows `policyMessage` and empties the field; `check` (optional)
// refused shows `checkMessage`.
struct PinDialogSpec {
    std::string label;
    bool hideCancel = false;
    bool policyOn = false;
    PasswordCheck policy;
    std::string policyMessage;
    PasswordCheck check;
    std::string checkMessage;
};

// The PIN-with-confirmation dialog.
struct PinConfirmationDialogSpec {
    std::string label;
    std::string label2;
    bool hideCancel = false;
    bool policyOn = false;
    PasswordCheck policy;
    std::string policyMessage;
};

// The file-with-password dialog; `check` is called with the password once a file was chosen.
struct FileWithPasswordDialogSpec {
    bool policyOn = false;
    PasswordCheck policy;
    PasswordCheck check;
};

// Each runs its dialog until OK is accepted or the user cancels; on a cancel the dialog's buffers are
// zeroed.
DialogOutcome runPinDialog(const PinDialogSpec& spec, SecretBuffer& pin);
DialogOutcome runPinConfirmationDialog(const PinConfirmationDialogSpec& spec, SecretBuffer& pin,
                                       SecretBuffer& confirmation);
DialogOutcome runFileWithPasswordDialog(const FileWithPasswordDialogSpec& spec, SecretBuffer& path,
                                        SecretBuffer& password);

} // namespace OrvalisDll
