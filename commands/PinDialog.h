#pragma once
// The PIN step of the commands that need a token PIN or a vault password: one "getPin" dialog request
// through the application, its reply read with the cancel rules.
#include "host/Command.h"
#include "host/DialogRequests.h"

#include <json/value.h>

#include <string>

namespace OrvalisLibrary {

// The PIN the user typed, as wide text (the caller wipes it). Throws ParamExceptionJsonFormat (error
// object made through `command`) with code 10 "Operação Cancelada." when the user cancelled, the dialog
// library or its function is missing, the reply is empty or the PIN is empty; with the dialog's own
// code and message when the dialog answered an error. A dialog code that is not a decimal number throws
// std::invalid_argument "invalid stoi argument" (or std::out_of_range "stoi argument out of range").
std::wstring askPinThroughDialog(Command& command, const PinDialogRequest& request, const Json::Value& incoming);

} // namespace OrvalisLibrary
