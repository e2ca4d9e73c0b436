/*
 * Builds the PIN or password dialog for the request actions, runs it through the application's UI
 * command and reads the reply defensively. member and textOf turn any missing or wrongly typed
 * part of the reply into null or empty text, so a malformed reply ends as a cancel instead of a
 * JSON type exception. The reply, which may hold the PIN, is wiped on every exit.
 */
#include "commands/CsrPasswordDialog.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "host/Command.h"
#include "host/DialogRequests.h"
#include "host/KestroApplication.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"

#include <boost/lexical_cast.hpp>

namespace OrvalisLibrary {

namespace {

// Sent to the dialog as its policy text; nothing here checks the typed password against it.
const char* const kPasswordPolicy = "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";

DialogRequest dialogFor(const Message& request, bool hardware)
{
    if (hardware)
        return tokenPinDialog(request, true);
    return PinConfirmationDialogRequest("getPinWithConfirmation", "false", "", kPasswordPolicy, "false",
                                        "Cadastre a senha de seu certificado:", "Confirme o Senha:");
}

// A member of an object; null for anything that is not an object.
const Json::Value& member(const Json::Value& value, const std::string& key)
{
    // A static null value, so that a reference can be returned for absent keys.
    static const Json::Value none;
    return value.isObject() && value.isMember(key) ? value[key] : none;
}

std::string textOf(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

[[noreturn]] void cancelled(Command& command)
{
    throw ParamExceptionJsonFormat(command.makeError(10, "Operação Cancelada."));
}

} // namespace

PinDialogRequest tokenPinDialog(const Message& request, bool validatePassword)
{
    std::string messageValidate = request.getParam(keys::messageValidate);
    if (messageValidate.empty())
        messageValidate = "Senha incorreta";
    return PinDialogRequest("getPin", "false", "", validatePassword ? "true" : "false", messageValidate, "false",
                            app::repositoryPkcs11, request.getParam(keys::provider), "false", "",
                            "Entre com o Senha:", "");
}

std::wstring askCsrPassword(Command& command, const Message& request, bool hardware)
{
    return askDialogPassword(command, request, dialogFor(request, hardware));
}

std::wstring askDialogPassword(Command& command, const Message& request, const DialogRequest& dialog)
{
    Json::Value reply;
    // Declared before the UI call, so the reply is wiped even when the call or a later check
    // throws.
    struct WipeReply {
        Json::Value& reply;
        ~WipeReply() { wipeSecret(reply); }
    } wipeReply{reply};
    KestroApplication::getInstance()->runUiCommand(dialog, request.getJson(), reply);

    const Json::Value& result = member(reply, app::resultMember);
    // Cancel is checked before the error object, so a reply holding both ends as code 10.
    if (textOf(member(result, keys::pressButton)) == keys::idCancel)
        cancelled(command);
    const Json::Value& error = member(reply, app::errorMember);
    const std::string id = textOf(member(error, keys::id));
    // Example: an id of "7" with message "m" becomes makeError(7, "m").
    if (!id.empty())
        throw ParamExceptionJsonFormat(
            command.makeError(boost::lexical_cast<int>(id), textOf(member(error, "message"))));
    // No reply, a reply of another shape, or no PIN: never an empty password.
    WipedString pin(textOf(member(result, keys::pin)));
    // The PIN is held in a WipedString; the wide copy that is returned is the caller's to wipe.
    if (pin.get().empty())
        cancelled(command);
    return wideStringConverter.from_bytes(pin.get());
}

} // namespace OrvalisLibrary
