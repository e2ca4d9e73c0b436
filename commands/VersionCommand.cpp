#include "commands/VersionCommand.h"

#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/KestroOSUtility.h"
#include "host/Receiver.h"

#include <exception>

namespace OrvalisLibrary {

VersionCommand::VersionCommand(Receiver* receiver) : receiver(receiver) {}

std::string VersionCommand::execute(const Message&)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    std::string version;
    MessagePtr answerMessage;
    ResponseSender<std::string, ErrorStyle::PlainText> guard(error, answer, *this, errorText, version,
                                                             answerMessage, receiver);
    try {
        version = KestroOSUtility::getInstance()->getVersion();
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in VersionCommand::execute - %v", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in VersionCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
