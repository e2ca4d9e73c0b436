#include "commands/ResponseSender.h"

#include "host/ResponseJsonMessage.h"

namespace OrvalisLibrary {

namespace detail {

void sendFallbackAnswer(Endpoint* receiver, MessagePtr& answerMessage) noexcept
{
    try {
        answerMessage = std::make_shared<ResponseJsonMessage>("{\"error\":\"error\"}");
        if (receiver)
            receiver->send(answerMessage);
    } catch (...) {
        // Nothing is left to answer with.
    }
}

} // namespace detail

} // namespace OrvalisLibrary
