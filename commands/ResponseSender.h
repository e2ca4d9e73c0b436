#pragma once
// The answer guard of every command's execute: built right after the locals it refers to, it sends
// exactly one answer, {"result": ...} or {"error": ...}, when execute is left by any path.
//
//     Json::Value answer;
//     bool error = false;
//     std::string errorText;
//     Json::Value result;
//     MessagePtr answerMessage;
//     ResponseSender<Json::Value, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result,
//                                                              answerMessage, receiver);
//     try { ... } catch (...) { ...; error = true; }
//     return std::string();
#include "host/Channel.h"
#include "host/Command.h"
#include "host/Message.h"

#include "signer/Repository.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace OrvalisLibrary {

// What the "error" member holds when the error flag is set.
enum class ErrorStyle {
    PlainText,                  // the error text, or "error" when it is empty
    FixedText,                  // always "error"
    ErrorObject,                // the command's error object ("error" while it has no members)
    ErrorObjectWhenTextSet,     // the error object when the error text is not empty, else "error"
    ErrorObjectWhenMembers,     // the error object when it has members, else "error"
};

namespace detail {

// Builds the answer object; throws when the result cannot be turned into JSON.
template <class Result>
Json::Value buildAnswer(const Command& command, ErrorStyle style, bool error, const std::string& errorText,
                        const Result& result)
{
    static const std::string fallback = "error";
    Json::Value answer(Json::objectValue);
    if (!error) {
        answer[command.resultKey] = Json::Value(result);
        return answer;
    }
    const Json::Value& object = command.getErrorObject();
    const bool objectHasMembers = object.isObject() && !object.empty();
    switch (style) {
    case ErrorStyle::PlainText:
        answer[command.errorKey] = errorText.empty() ? fallback : errorText;
        break;
    case ErrorStyle::FixedText:
        answer[command.errorKey] = fallback;
        break;
    case ErrorStyle::ErrorObject:
    case ErrorStyle::ErrorObjectWhenMembers:
        answer[command.errorKey] = objectHasMembers ? object : Json::Value(fallback);
        break;
    case ErrorStyle::ErrorObjectWhenTextSet:
        answer[command.errorKey] = !errorText.empty() && objectHasMembers ? object : Json::Value(fallback);
        break;
    }
    return answer;
}

// Sends {"error":"error"} through the receiver; swallows any failure.
void sendFallbackAnswer(Endpoint* receiver, MessagePtr& answerMessage) noexcept;

} // namespace detail

template <class Result, ErrorStyle Style>
class ResponseSender {
public:
    ResponseSender(bool& error, Json::Value& answer, Command& command, std::string& errorText, Result& result,
                   MessagePtr& answerMessage, Endpoint* receiver)
        : error(error), answer(answer), command(command), errorText(errorText), result(result),
          answerMessage(answerMessage), receiver(receiver)
    {
    }
    ResponseSender(const ResponseSender&) = delete;
    ResponseSender& operator=(const ResponseSender&) = delete;

    // After the answer has gone, log out of the repository (when `logOut`) and release it. The slot
    // must be declared before the guard.
    void releaseAfterSending(std::unique_ptr<kestro::signer::Repository>& slot, bool logOut)
    {
        repository = &slot;
        logOutRepository = logOut;
    }

    // Never throws: when the answer cannot be built or sent, {"error":"error"} is sent instead.
    ~ResponseSender()
    {
        send();
        release();
    }

private:
    void send() noexcept
    {
        bool handedOver = false;
        try {
            answer = detail::buildAnswer(command, Style, error, errorText, result);
            answerMessage = MessagePtr(command.toMessage(answer));
            handedOver = true;  // from here on the receiver has it: never a second answer
            if (receiver)
                receiver->send(answerMessage);
        } catch (...) {
            if (!handedOver)
                detail::sendFallbackAnswer(receiver, answerMessage);
        }
    }

    void release() noexcept
    {
        if (repository == nullptr || !*repository)
            return;
        if (logOutRepository) {
            try {
                (*repository)->logout();
            } catch (...) {
                // The answer has gone; a session that cannot be closed ends with the process.
            }
        }
        repository->reset();
    }

    bool& error;
    Json::Value& answer;
    Command& command;
    std::string& errorText;
    Result& result;
    MessagePtr& answerMessage;
    Endpoint* receiver;
    std::unique_ptr<kestro::signer::Repository>* repository = nullptr;
    bool logOutRepository = false;
};

} // namespace OrvalisLibrary
