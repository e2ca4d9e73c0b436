/*
 * Checks that a setloglevel request carries a level and reports success or the error text; the
 * level's value is never applied.
 */
#include "commands/ConfigurationLogCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/Receiver.h"

#include <exception>
#include <stdexcept>

namespace OrvalisLibrary {

ConfigurationLogCommand::ConfigurationLogCommand(Receiver* receiver) : receiver(receiver) {}

std::string ConfigurationLogCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    bool result = false;
    MessagePtr answerMessage;
    ResponseSender<bool, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result, answerMessage,
                                                      receiver);
    try {
        // Only presence is checked: any non-empty value passes, whether or not it names a known
        // level.
        if (request.getParam(keys::level).empty())
            throw std::invalid_argument(" Trasação setloglevel - Parâmetro(level) é obrigatório");
        result = true;
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in ConfigurationLogCommand::execute - %s", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in ConfigurationLogCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
