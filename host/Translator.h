#pragma once
// Makes a request or an answer message from a text.
#include "host/Message.h"

#include <memory>
#include <string>

namespace OrvalisLibrary {

class TranslatorMessage {
public:
    virtual ~TranslatorMessage() = default;
    // The message keeps the text; it is moved in, not copied.
    virtual std::unique_ptr<Message> translate(std::string text) const = 0;
};

class JsonTranslator : public TranslatorMessage {
public:
    // A JsonMessage when the text holds "action": exactly so, else a ResponseJsonMessage.
    std::unique_ptr<Message> translate(std::string text) const override;
};

} // namespace OrvalisLibrary
