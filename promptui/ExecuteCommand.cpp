// executeCommand: runs one JSON dialog request and hands its reply text to the caller.
#include "promptui/Exports.h"

#include "host/base/JsonText.h"
#include "promptui/Command.h"
#include "promptui/Receiver.h"
#include "promptui/SecretText.h"

#include <cstring>
#include <new>

using namespace OrvalisDll;

namespace {

const char* const kEmptyHolder = "null\n";

// The reply of a request that no command could take: not a JSON object, "messageParams" not an object,
// an unknown action, or a failure outside the command.
std::string genericErrorReply()
{
    Json::Value detail(Json::objectValue);
    detail["id"] = std::to_string(kGenericErrorCode);
    detail["message"] = kGenericErrorText;
    Json::Value reply(Json::objectValue);
    reply["error"] = detail;
    return OrvalisLibrary::toCompactJson(reply) + "\n";
}

} // namespace

extern "C" int executeCommand(const char* request, char** reply)
{
    SecretString text;
    try {
        Receiver receiver;
        Command* command = receiver.receive(request);
        const char* result = command->resultText();
        const char* error = command->errorText();
        if (std::strcmp(result, kEmptyHolder) != 0)
            text.get() = result;
        else if (std::strcmp(error, kEmptyHolder) != 0)
            text.get() = error;
    } catch (...) {
        try {
            text.get() = genericErrorReply();
        } catch (...) {
            return 0;
        }
    }
    if (text.get().empty() || !reply)
        return 0;
    // The caller owns the block and releases it with delete[].
    char* block = new (std::nothrow) char[text.get().size() + 1]();
    if (!block)
        return 0;
    std::memcpy(block, text.get().data(), text.get().size());
    *reply = block;
    return static_cast<int>(text.get().size());
}
