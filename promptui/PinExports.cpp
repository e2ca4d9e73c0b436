// The PIN, file-with-password, policy and message-box exports. No exception leaves them, and every
// buffer that held a typed secret is zeroed before they return.
#include "promptui/Exports.h"

#include "host/base/TextConversion.h"
#include "promptui/DialogBackend.h"
#include "promptui/DialogTexts.h"
#include "promptui/LibraryState.h"
#include "promptui/PasswordChecks.h"
#include "promptui/PasswordDialogs.h"

#include <algorithm>
#include <cstring>

using namespace OrvalisDll;

namespace {

// Marker texts are searched for anywhere in the prompt and removed before it is shown.
const char* const kHideCancelMarker = ";HIDE_CANCEL";
const char* const kVaultMarker = ";EXPREPO";

// Zeroes the library's four buffers when the export returns, however it returns.
struct ClearedOnReturn {
    ~ClearedOnReturn() { libraryState().clearBuffers(); }
};

std::string withoutMarker(std::string text, const std::string& marker)
{
    // After an erase, the search resumes at the same index, so every occurrence goes:
    // "PIN;EXPREPO;EXPREPO" becomes "PIN".
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
    return text;
}

void copyText(char* out, const SecretBuffer& text)
{
    // Copies the text with its terminator; a null out writes nothing.
    if (out)
        std::memcpy(out, text.c_str(), text.length() + 1);
}

// Converts into a caller's buffer of kTextBufferSize wide characters; returns the count written.
int copyWide(wchar_t* out, const SecretBuffer& text)
{
    if (!out)
        return 0;
    SecretWide wide(text.c_str());
    // Longer text is cut to kTextBufferSize - 1 characters to leave room for the terminator.
    const std::size_t count = std::min(wide.text().size(), kTextBufferSize - 1);
    std::wmemcpy(out, wide.text().data(), count);
    out[count] = L'\0';
    return static_cast<int>(count);
}

// Dialog 1007 over the library's prompt text, its markers and the library's policy switch.
DialogOutcome runLibraryPinDialog(const char* label)
{
    LibraryState& state = libraryState();
    // A null label reuses the prompt stored by an earlier call.
    if (label)
        state.prompt = label;
    PinDialogSpec spec;
    spec.hideCancel = state.prompt.find(kHideCancelMarker) != std::string::npos;
    // The vault check applies to this dialog only.
    const bool vaultCheck = state.prompt.find(kVaultMarker) != std::string::npos;
    // Example: "Enter PIN;EXPREPO;HIDE_CANCEL" shows "Enter PIN", with Cancel hidden and the vault
    // check on.
    spec.label = withoutMarker(withoutMarker(state.prompt, kHideCancelMarker), kVaultMarker);
    spec.policyOn = state.passwordPolicy;
    spec.policy = matchesPasswordPolicy;
    spec.policyMessage = texts::policyRefused;
    if (vaultCheck) {
        // The lambda reads fingerprint and serialNumber from the state when OK is pressed, so it
        // sees what SetFingerPrintAndSerial stored before the call.
        spec.check = [&state](const char* password) {
            return checkVaultPassword(password, state.fingerprint, state.serialNumber);
        };
        spec.checkMessage = texts::wrongPassword;
    }
    const DialogOutcome outcome = runPinDialog(spec, state.pin);
    // A cancel also zeroes the other buffers, so the export copies out an empty PIN.
    if (outcome == DialogOutcome::Cancelled)
        state.clearBuffers();
    return outcome;
}

// Dialog 1008 over the library's two prompt texts, shown as they are.
DialogOutcome runLibraryPinConfirmationDialog(const char* label, const char* label2)
{
    LibraryState& state = libraryState();
    if (label)
        state.prompt = label;
    if (label2)
        state.confirmationPrompt = label2;
    PinConfirmationDialogSpec spec;
    spec.label = state.prompt;
    spec.label2 = state.confirmationPrompt;
    spec.policyOn = state.passwordPolicy;
    spec.policy = matchesPasswordPolicy;
    spec.policyMessage = texts::policyRefused;
    const DialogOutcome outcome = runPinConfirmationDialog(spec, state.pin, state.confirmation);
    if (outcome == DialogOutcome::Cancelled)
        state.clearBuffers();
    return outcome;
}

DialogOutcome runLibraryFileDialog()
{
    LibraryState& state = libraryState();
    FileWithPasswordDialogSpec spec;
    spec.policyOn = state.passwordPolicy;
    spec.policy = matchesPasswordPolicy;
    // The check reads state.filePath, the same buffer the dialog fills when a file is chosen, so
    // it always tests the file currently shown.
    spec.check = [&state](const char* password) { return checkArchivePassword(password, state.filePath.c_str()); };
    const DialogOutcome outcome = runFileWithPasswordDialog(spec, state.filePath, state.filePassword);
    if (outcome == DialogOutcome::Cancelled)
        state.clearBuffers();
    return outcome;
}

} // namespace

extern "C" {

int GetUserPin(char* pinOut, const char* label)
{
    ClearedOnReturn cleared;
    try {
        LibraryState& state = libraryState();
        // Buffers are zeroed before the dialog as well as after it; the wide variant only clears
        // them on return.
        state.clearBuffers();
        if (runLibraryPinDialog(label) == DialogOutcome::NotCreated)
            return kDialogCreationError;
        // On a cancel the PIN buffer is empty, so the caller gets an empty string and the result
        // is still 0.
        copyText(pinOut, state.pin);
        // Any call that shows the dialog consumes the fingerprint and serial, so a later vault
        // check needs SetFingerPrintAndSerial again.
        state.fingerprint.clear();
        state.serialNumber.clear();
        return 0;
    } catch (...) {
        return kDialogCreationError;
    }
}

int GetUserPinW(wchar_t* pinOut, const char* label)
{
    ClearedOnReturn cleared;
    try {
        if (runLibraryPinDialog(label) == DialogOutcome::NotCreated)
            return kDialogCreationError;
        // Returns the number of wide characters written, which is 0 for a cancel or a null buffer.
        return copyWide(pinOut, libraryState().pin);
    } catch (...) {
        return kDialogCreationError;
    }
}

int GetUserPinConf(char* pinOut, const char* label, const char* label2)
{
    ClearedOnReturn cleared;
    try {
        libraryState().clearBuffers();
        if (runLibraryPinConfirmationDialog(label, label2) == DialogOutcome::NotCreated)
            return kDialogCreationError;
        copyText(pinOut, libraryState().pin);
        return 0;
    } catch (...) {
        return kDialogCreationError;
    }
}

int GetUserPinConfW(wchar_t* pinOut, const char* label, const char* label2)
{
    ClearedOnReturn cleared;
    try {
        if (runLibraryPinConfirmationDialog(label, label2) == DialogOutcome::NotCreated)
            return kDialogCreationError;
        return copyWide(pinOut, libraryState().pin);
    } catch (...) {
        return kDialogCreationError;
    }
}

int GetFileWithPassword(char* pathOut, char* passwordOut)
{
    ClearedOnReturn cleared;
    try {
        if (runLibraryFileDialog() == DialogOutcome::NotCreated)
            return kDialogCreationError;
        copyText(passwordOut, libraryState().filePassword);
        copyText(pathOut, libraryState().filePath);
        return 0;
    } catch (...) {
        return kDialogCreationError;
    }
}

int GetFileWithPasswordW(wchar_t* pathOut, wchar_t* passwordOut)
{
    ClearedOnReturn cleared;
    try {
        if (runLibraryFileDialog() == DialogOutcome::NotCreated)
            return kDialogCreationError;
        copyWide(passwordOut, libraryState().filePassword);
        // The returned count is the path's; the password's count is dropped.
        return copyWide(pathOut, libraryState().filePath);
    } catch (...) {
        return kDialogCreationError;
    }
}

int SetPasswordPolicy(int flag)
{
    // Only the low byte counts, so 256 switches the policy off and 257 on; the flag is returned
    // unchanged.
    libraryState().passwordPolicy = static_cast<unsigned char>(flag) != 0;
    return flag;
}

int SetFingerPrintAndSerial(const char* fingerprint, const char* serialNumber)
{
    try {
        // Null arguments store empty texts; a failed assignment is swallowed and 0 is still
        // returned.
        libraryState().fingerprint = fingerprint ? fingerprint : "";
        libraryState().serialNumber = serialNumber ? serialNumber : "";
    } catch (...) {
    }
    return 0;
}

int ShowMessage(const char* caption, const char* text, unsigned int style)
{
    try {
        return dialogBackend().messageBox(caption ? caption : "", text ? text : "", style);
    } catch (...) {
        // When the backend throws, the answer is the one a closed box gives for this style.
        return box::closedAnswer(style);
    }
}

} // extern "C"
