#include "host/Message.h"

#include <utility>

namespace OrvalisLibrary {

CommandMessage::CommandMessage(std::string text) : text_(std::move(text)) {}

CommandMessage::~CommandMessage() = default;

int CommandMessage::getKind() const
{
    return 0;
}

std::string CommandMessage::getText() const
{
    return text_;
}

} // namespace OrvalisLibrary
