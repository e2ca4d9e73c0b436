#pragma once
// The PIN or password step of the certificate-request actions.
#include "host/DialogRequests.h"

#include <string>

namespace OrvalisLibrary {

class Command;
class Message;

// "HARDWARE": the "getPin" dialog, which proves the PIN by a login on the token of the request's
// "provider"; the request's "messageValidate" (default "Senha incorreta") is shown for a wrong PIN.
// "SOFTWARE": the "getPinWithConfirmation" dialog for a new password (policy text sent, not applied).
// Returns the typed text as wide characters. A cancel, a missing dialog library, an empty or malformed
// reply or an empty PIN throw ParamExceptionJsonFormat (code 10, "Operação Cancelada."); a dialog error
// throws it with the dialog's code and message (an "id" that is not a number: boost::bad_lexical_cast).
std::wstring askCsrPassword(Command& command, const Message& request, bool hardware);

// The "getPin" dialog for the PIN of the token of the request's "provider" (repository "PKCS11"), with
// the request's "messageValidate" (default "Senha incorreta"); the dialog proves the PIN on the token
// only when `validatePassword`.
PinDialogRequest tokenPinDialog(const Message& request, bool validatePassword);

// Runs any PIN or password dialog and reads its reply by the rules of askCsrPassword.
std::wstring askDialogPassword(Command& command, const Message& request, const DialogRequest& dialog);

} // namespace OrvalisLibrary
