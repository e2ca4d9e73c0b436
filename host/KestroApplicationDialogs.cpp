// The application's dialog operations: buffers owned and wiped here, library functions found through
// the factory at every call.
#include "host/DialogFunctions.h"
#include "host/KestroApplicationImpl.h"
#include "host/base/JsonText.h"
#include "host/base/JsonWrapper.h"
#include "host/base/ParseException.h"
#include "host/base/SecretWipe.h"

#include <cstring>

namespace OrvalisLibrary {

namespace {

// A zeroed buffer for the dialog library to write into; wiped when it goes.
class DialogBuffer {
public:
    DialogBuffer() { std::memset(bytes, 0, sizeof bytes); }
    DialogBuffer(const DialogBuffer&) = delete;
    DialogBuffer& operator=(const DialogBuffer&) = delete;
    ~DialogBuffer() { wipeSecret(bytes, sizeof bytes); }

    char* data() { return bytes; }

    // The text the library left, when it has at most `limit` bytes before its terminating zero;
    // otherwise (too long or unterminated) the empty text: it is refused, never cut.
    std::string text(std::size_t limit = kDialogBufferSize - 1) const
    {
        const std::size_t length = ::strnlen(bytes, sizeof bytes);
        return length <= limit ? std::string(bytes, length) : std::string();
    }

private:
    char bytes[kDialogBufferSize];
};

template <class Function>
Function dialogFunction(void* address)
{
    return reinterpret_cast<Function>(address);
}

Json::Value commandParams(const PinDialogRequest& request)
{
    Json::Value params(Json::objectValue);
    params["applyPasswordPolicy"] = request.applyPasswordPolicy;
    params["passwordPolicy"] = request.passwordPolicy;
    params["validatePassword"] = request.validatePassword;
    params["messageValidate"] = request.messageValidate;
    params["hideCancel"] = request.hideCancel;
    params["repository"] = request.repository;
    params["provider"] = request.provider;
    params["showConfirmation"] = request.showConfirmation;
    params["messageShowConfirmation"] = request.messageShowConfirmation;
    params["messageLabel"] = request.messageLabel;
    params["pfxFile"] = request.pfxFile;
    return params;
}

Json::Value commandParams(const PinConfirmationDialogRequest& request)
{
    Json::Value params(Json::objectValue);
    params["applyPasswordPolicy"] = request.applyPasswordPolicy;
    params["msgApplyPasswordPolicy"] = request.msgApplyPasswordPolicy;
    params["passwordPolicy"] = request.passwordPolicy;
    params["hideCancel"] = request.hideCancel;
    params["messageLabel"] = request.messageLabel;
    params["messageLabel2"] = request.messageLabel2;
    return params;
}

} // namespace

std::string KestroApplication::AppImpl::askUserPin(bool confirm, const char* label, const char* secondLabel)
{
    DialogBuffer pin;
    void* function = factory.getUserPinFunction(confirm);
    if (function == nullptr)
        return std::string();
    if (confirm)
        dialogFunction<GetUserPinConfFunction>(function)(pin.data(), label, secondLabel);
    else
        dialogFunction<GetUserPinFunction>(function)(pin.data(), label);
    return pin.text();
}

std::string KestroApplication::AppImpl::askFilePath(const std::string& proposedPath)
{
    // A longer proposal would not fit the library's path buffer: refused, not cut.
    if (proposedPath.size() > kDialogPathLimit || proposedPath.find('\0') != std::string::npos)
        return std::string();
    void* function = factory.getFilePathFunction();
    if (function == nullptr)
        return proposedPath;
    DialogBuffer path;
    std::memcpy(path.data(), proposedPath.data(), proposedPath.size());
    dialogFunction<GetFilePathFunction>(function)(path.data());
    return path.text(kDialogPathLimit);
}

std::string KestroApplication::AppImpl::askFileNameStub(const std::string&, const std::string&)
{
    return std::string();
}

int KestroApplication::AppImpl::setFingerPrintAndSerial(const char* fingerprint, const char* serialNumber)
{
    void* function = factory.setFingerPrintAndSerialFunction();
    return function ? dialogFunction<SetFingerPrintAndSerialFunction>(function)(fingerprint, serialNumber) : 0;
}

int KestroApplication::AppImpl::setPasswordPolicy(int policy)
{
    void* function = factory.setPasswordPolicyFunction();
    return function ? dialogFunction<SetPasswordPolicyFunction>(function)(policy) : 0;
}

int KestroApplication::AppImpl::askMultipleFilePaths(char* folder, char** names)
{
    void* function = factory.getMultipleFilePathsFunction();
    if (function == nullptr)
        return 0;
    dialogFunction<GetMutipleFilePathsFunction>(function)(folder, names);
    return 0;
}

bool KestroApplication::AppImpl::askFileWithPassword(std::string& path, std::string& password)
{
    DialogBuffer pathBuffer;
    DialogBuffer passwordBuffer;
    void* function = factory.getFileWithPasswordFunction();
    if (function == nullptr)
        return false;
    dialogFunction<GetFileWithPasswordFunction>(function)(pathBuffer.data(), passwordBuffer.data());
    path = pathBuffer.text();
    password = passwordBuffer.text();
    return true;
}

int KestroApplication::AppImpl::showMessage(const char* caption, const char* text, unsigned int style)
{
    void* function = factory.showMessageFunction();
    return function ? dialogFunction<ShowMessageFunction>(function)(caption, text, style) : 0;
}

std::string KestroApplication::AppImpl::buildUiCommandJson(const DialogRequest& request, const Json::Value& incoming)
{
    Json::Value messageParams(Json::objectValue);
    std::visit(
        [&messageParams](const auto& record) {
            messageParams["action"] = record.action;
            messageParams["commandParams"] = commandParams(record);
        },
        request);
    Json::Value text(Json::objectValue);
    text["messageParams"] = messageParams;
    text["originalMessage"] = incoming;
    return toCompactJson(text) + "\n";
}

void KestroApplication::AppImpl::executeUiCommand(const DialogRequest& request, const Json::Value& incoming,
                                                  Json::Value& result)
{
    void* function = factory.executeCommandFunction();
    if (function == nullptr)
        return;
    const std::string requestText = buildUiCommandJson(request, incoming);
    char* reply = nullptr;
    dialogFunction<ExecuteCommandFunction>(function)(requestText.c_str(), &reply);
    if (reply == nullptr)
        return;
    // The reply may carry a PIN: copy it, wipe and release the library's block (allocated with new[]),
    // parse the copy and wipe it too.
    const std::size_t length = std::strlen(reply);
    WipedString copy(std::string(reply, length));
    wipeSecret(reply, length);
    delete[] reply;
    if (copy.get().empty())
        return;
    try {
        result = JsonWrapper().parse(copy.get());
    } catch (const ParseException&) {
        // The parser's text quotes the reply, which may hold a PIN.
        throw ParseException("Error while parsing the dialog reply.");
    }
}

} // namespace OrvalisLibrary
