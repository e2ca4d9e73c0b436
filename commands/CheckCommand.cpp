/*
 * Answers the page's check request with a fixed true result and reads nothing from the request.
 */
#include "commands/CheckCommand.h"

#include "commands/ResponseSender.h"
#include "host/Receiver.h"

namespace OrvalisLibrary {

CheckCommand::CheckCommand(Receiver* receiver) : receiver(receiver) {}

std::string CheckCommand::execute(const Message&)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    bool result = true;
    MessagePtr answerMessage;
    // Nothing after the guard changes result or error, so every call answers success.
    ResponseSender<bool, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result, answerMessage,
                                                      receiver);
    return std::string();
}

} // namespace OrvalisLibrary
