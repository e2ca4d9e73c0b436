#include "commands/PinDialog.h"

#include "Common/Headers/JsonKeys.h"
#include "host/KestroApplication.h"
#include "host/ParamException.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"

#include <stdexcept>

namespace OrvalisLibrary {

namespace {

const char* const kCancelled = "Operação Cancelada.";
constexpr int kCancelledCode = 10;

// The dialog's error code, read as std::stoi reads it, with the runtime's own texts.
int dialogCode(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

// Wipes the reply's strings (the PIN among them) however the step ends.
struct WipedReply {
    Json::Value value;
    ~WipedReply() { wipeSecret(value); }
};

} // namespace

std::wstring askPinThroughDialog(Command& command, const PinDialogRequest& request, const Json::Value& incoming)
{
    WipedReply reply;
    KestroApplication::getInstance()->runUiCommand(request, incoming, reply.value);

    // No library, no function or an empty reply leave the reply null: a cancel, never an empty PIN.
    if (!reply.value.isObject())
        throw ParamExceptionJsonFormat(command.makeError(kCancelledCode, kCancelled));
    const Json::Value& result = reply.value["result"];
    if (result.isObject() && result[keys::pressButton].isString() &&
        result[keys::pressButton].asString() == keys::idCancel)
        throw ParamExceptionJsonFormat(command.makeError(kCancelledCode, kCancelled));

    const Json::Value& error = reply.value["error"];
    if (error.isObject() && !error[keys::id].asString().empty())
        throw ParamExceptionJsonFormat(
            command.makeError(dialogCode(error[keys::id].asString()), error["message"].asString()));

    const Json::Value& pin = result.isObject() ? result[keys::pin] : Json::Value::nullSingleton();
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!pin.isString() || !pin.getString(&begin, &end) || begin == end)
        throw ParamExceptionJsonFormat(command.makeError(kCancelledCode, kCancelled));
    const WipedString bytes(begin, static_cast<std::size_t>(end - begin));
    return wideStringConverter.from_bytes(bytes.get());
}

} // namespace OrvalisLibrary
