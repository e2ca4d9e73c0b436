/*
 * Answers the folder that the user's downloads go into. It reads a string value under a
 * current-user registry key and falls back to the documents folder given by the special-folder
 * lookup. The ResponseSender guard holds references to result, error and errorText and forms the
 * reply from them, so execute itself returns only an empty string.
 */
#include "commands/GetDownloadDirectoryFromIECommand.h"

#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/KestroOSUtility.h"
#include "host/Receiver.h"
#include "platform/RegistryDefaults.h"
#include "platform/WinReg.h"

#include <cstring>
#include <exception>

namespace OrvalisLibrary {

namespace {

// The buffer for the registry value. A stored value longer than 512 bytes makes the query fail
// with ERROR_MORE_DATA, so the documents folder is kept instead.
constexpr DWORD kValueBytes = 512;

} // namespace

getDownloadDirectoryFromIECommand::getDownloadDirectoryFromIECommand(Receiver* receiver) : receiver(receiver) {}

std::string getDownloadDirectoryFromIECommand::execute(const Message&)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    std::string result;
    MessagePtr answerMessage;
    ResponseSender<std::string, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result,
                                                             answerMessage, receiver);
    try {
        HKEY opened = nullptr;
        // The key is opened before the folder lookup. keyOpen, not the handle, decides below
        // whether the value is queried, because the handle stays nullptr when opening fails.
        const bool keyOpen = RegOpenKeyExA(HKEY_CURRENT_USER, kplatform::registry::kDownloadKey, 0, KEY_READ,
                                           &opened) == static_cast<LONG>(ERROR_SUCCESS);
        const kplatform::UniqueRegKey key(opened);
        // Asked first: a failure here fails the action even when the registry holds a folder.
        result = KestroOSUtility::getInstance()->getSpecialFolderPath("CSIDL_PERSONAL");
        char buffer[kValueBytes];
        DWORD size = kValueBytes;
        if (keyOpen && RegQueryValueExA(key.get(), kplatform::registry::kDownloadValue, nullptr, nullptr,
                                        reinterpret_cast<LPBYTE>(buffer), &size) == static_cast<LONG>(ERROR_SUCCESS))
            result.assign(buffer, ::strnlen(buffer, size));
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in getDownloadDirectoryFromIECommand::execute - %v", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in getDownloadDirectoryFromIECommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
