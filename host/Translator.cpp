#include "host/Translator.h"

#include "host/JsonMessage.h"
#include "host/ResponseJsonMessage.h"

namespace OrvalisLibrary {

std::unique_ptr<Message> JsonTranslator::translate(const std::string& text) const
{
    if (text.find("\"action\":") != std::string::npos)
        return std::make_unique<JsonMessage>(text);
    return std::make_unique<ResponseJsonMessage>(text);
}

} // namespace OrvalisLibrary
