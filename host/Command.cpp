#include "host/Command.h"

#include "host/OrvaliserFactory.h"
#include "host/Translator.h"
#include "host/base/JsonText.h"
#include "host/base/NumberBaseConverter.h"

#include <algorithm>
#include <locale>
#include <stdexcept>

namespace OrvalisLibrary {

Command::Command() : factory(std::make_unique<OrvaliserFactory>()) {}

Command::~Command() = default;

Json::Value& Command::makeError(int code, const std::string& message)
{
    errorObject[idKey] = std::to_string(code);
    errorObject[messageKey] = message;
    return errorObject;
}

std::unique_ptr<Message> Command::toMessage(const Json::Value& answer)
{
    const std::string text = toCompactJson(answer);
    const std::unique_ptr<TranslatorMessage> translator = factory->createTranslator(text);
    return translator->translate(text);
}

std::string Command::convertBase(std::string number, int conversion)
{
    number.erase(std::remove(number.begin(), number.end(), ' '), number.end());
    const std::locale& classic = std::locale::classic();
    for (char& c : number)
        c = std::toupper(c, classic);
    const NumberBaseConverter* converter = factory->getBaseConverter(conversion);
    if (!converter)
        throw std::invalid_argument("Invalid conversion");
    return converter->convert(number);
}

} // namespace OrvalisLibrary
