#include "host/Translator.h"

#include "host/JsonMessage.h"
#include "host/ResponseJsonMessage.h"

#include <utility>

namespace OrvalisLibrary {

std::unique_ptr<Message> JsonTranslator::translate(std::string text) const
{
    if (text.find("\"action\":") != std::string::npos)
        return std::make_unique<JsonMessage>(std::move(text));
    return std::make_unique<ResponseJsonMessage>(std::move(text));
}

} // namespace OrvalisLibrary
