/*
 * Runs the three password dialogs as event loops over a DialogWindow from the dialog backend. Each
 * OK passes through fixed stages in order: the length rules, then field equality for the
 * confirmation dialog, then a chosen file for the file dialog, then the policy, then the optional
 * password check. The first refusal shows its message, and the loop waits for the next event. A
 * cancel or Abort zeroes the output buffers, and only a pass through every stage returns Accepted;
 * other events are ignored.
 */
#include "promptui/PasswordDialogs.h"

#include "promptui/DialogBackend.h"
#include "promptui/DialogTexts.h"
#include "promptui/FileDialogs.h"

namespace OrvalisDll {

namespace {

// Whether the event ends the dialog as a cancel. A hidden Cancel also makes the close box inert.
bool isCancel(DialogEvent event, bool hideCancel)
{
    // Abort always cancels; with hideCancel true, Cancel and Close are ignored, so the user can
    // only leave through an accepted OK.
    switch (event) {
    case DialogEvent::Abort: return true;
    case DialogEvent::Cancel:
    case DialogEvent::Close: return !hideCancel;
    default: return false;
    }
}

enum class Length { Fits, TooLong, Empty };

Length lengthOf(const SecretString& text)
{
    // Text of kTextBufferSize or more characters is too long, so any accepted text plus its
    // terminator fits a buffer of that size.
    if (text.get().size() >= kTextBufferSize)
        return Length::TooLong;
    return text.get().empty() ? Length::Empty : Length::Fits;
}

// The length rules of a password field; shows the refusal and returns false when the text is refused.
bool lengthAccepted(DialogWindow& window, const SecretString& text, const char* tooLong, const char* empty)
{
    switch (lengthOf(text)) {
    case Length::TooLong: window.showError(tooLong); return false;
    case Length::Empty: window.showError(empty); return false;
    case Length::Fits: return true;
    }
    // Reached only for a Length value outside the enum, which counts as refused.
    return false;
}

bool accepted(const PasswordCheck& check, const char* password)
{
    // An empty PasswordCheck accepts everything, which is how optional checks are skipped.
    return !check || check(password);
}

// Clears the field, refuses with the message and puts the focus back.
void refusePolicy(DialogWindow& window, Field field, const std::string& message)
{
    window.showError(message);
    window.clearField(field);
    window.focusField(field);
}

} // namespace

DialogOutcome runPinDialog(const PinDialogSpec& spec, SecretBuffer& pin)
{
    std::unique_ptr<DialogWindow> window =
        dialogBackend().openDialog({DialogKind::Pin, spec.label, std::string(), spec.hideCancel, spec.policyOn});
    if (!window)
        return DialogOutcome::NotCreated;
    window->focusField(Field::Pin);
    for (;;) {
        const DialogEvent event = window->waitEvent();
        if (isCancel(event, spec.hideCancel)) {
            pin.clear();
            return DialogOutcome::Cancelled;
        }
        if (event != DialogEvent::Ok)
            continue;
        {
            // typed lives in this block, so its copy is destroyed before the checks run and only
            // pin keeps the text.
            SecretString typed = window->fieldText(Field::Pin);
            if (!lengthAccepted(*window, typed, texts::tooLong, texts::empty))
                continue;
            pin.assign(typed.get());
        }
        // A policy refusal empties the field, while a check refusal below keeps the text so the
        // user can correct it.
        if (!accepted(spec.policy, pin.c_str())) {
            refusePolicy(*window, Field::Pin, spec.policyMessage);
            continue;
        }
        if (!accepted(spec.check, pin.c_str())) {
            window->showError(spec.checkMessage);
            window->focusField(Field::Pin);
            continue;
        }
        return DialogOutcome::Accepted;
    }
}

DialogOutcome runPinConfirmationDialog(const PinConfirmationDialogSpec& spec, SecretBuffer& pin,
                                       SecretBuffer& confirmation)
{
    std::unique_ptr<DialogWindow> window = dialogBackend().openDialog(
        {DialogKind::PinConfirmation, spec.label, spec.label2, spec.hideCancel, spec.policyOn});
    if (!window)
        return DialogOutcome::NotCreated;
    window->focusField(Field::Pin);
    for (;;) {
        const DialogEvent event = window->waitEvent();
        if (isCancel(event, spec.hideCancel)) {
            pin.clear();
            confirmation.clear();
            return DialogOutcome::Cancelled;
        }
        if (event != DialogEvent::Ok)
            continue;
        {
            SecretString first = window->fieldText(Field::Pin);
            SecretString second = window->fieldText(Field::Confirmation);
            // The || stops at the first refusal, so only one error shows, and the PIN field's
            // rules come before the confirmation's.
            if (!lengthAccepted(*window, first, texts::tooLong, texts::empty) ||
                !lengthAccepted(*window, second, texts::confirmationTooLong, texts::confirmationEmpty))
                continue;
            // Both buffers take the typed text before the comparison, so on a mismatch they hold
            // it until the next OK or a cancel.
            pin.assign(first.get());
            confirmation.assign(second.get());
            if (first.get() != second.get()) {
                window->showError(texts::mismatch);
                continue;
            }
        }
        // Only the first field goes through the policy, since equality has already been checked.
        if (!accepted(spec.policy, pin.c_str())) {
            refusePolicy(*window, Field::Pin, spec.policyMessage);
            continue;
        }
        return DialogOutcome::Accepted;
    }
}

DialogOutcome runFileWithPasswordDialog(const FileWithPasswordDialogSpec& spec, SecretBuffer& path,
                                        SecretBuffer& password)
{
    std::unique_ptr<DialogWindow> window = dialogBackend().openDialog(
        {DialogKind::FileWithPassword, std::string(), std::string(), false, spec.policyOn});
    if (!window)
        return DialogOutcome::NotCreated;
    // The first focus is on "Procurar...", so that Space or Enter chooses the file at once.
    window->focusBrowse();
    for (;;) {
        const DialogEvent event = window->waitEvent();
        // This dialog never hides Cancel, so Cancel and Close always end it.
        if (isCancel(event, false)) {
            path.clear();
            password.clear();
            return DialogOutcome::Cancelled;
        }
        if (event == DialogEvent::Browse) {
            // The chooser works on a copy: a cancelled one leaves the earlier choice shown and in force.
            SecretBuffer chosen;
            // The chooser writes into chosen's own storage through data(), starting from the
            // current path.
            chosen.assign(path.c_str());
            getFilePath(chosen.data());
            // An empty result, as from a cancelled chooser, keeps the earlier path both in the
            // buffer and on screen.
            if (!chosen.empty()) {
                path.assign(chosen.c_str());
                window->showPath(path.c_str());
            }
            continue;
        }
        if (event != DialogEvent::Ok)
            continue;
        {
            SecretString typed = window->fieldText(Field::FilePassword);
            // The password's length is judged before the missing-file error, so an empty password
            // with no file reports the empty password.
            if (!lengthAccepted(*window, typed, texts::tooLong, texts::empty))
                continue;
            if (path.empty()) {
                window->showError(texts::noFileChosen);
                continue;
            }
            password.assign(typed.get());
        }
        if (!accepted(spec.policy, password.c_str())) {
            refusePolicy(*window, Field::FilePassword, texts::policyRefused);
            continue;
        }
        // The check runs only once a file is chosen and the password has passed the policy.
        if (!accepted(spec.check, password.c_str())) {
            window->showError(texts::wrongPassword);
            window->focusField(Field::FilePassword);
            continue;
        }
        return DialogOutcome::Accepted;
    }
}

} // namespace OrvalisDll
