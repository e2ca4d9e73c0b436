#pragma once
// Endpoints and commands for driving the channel and the answer guard in tests.
#include "commands/ResponseSender.h"
#include "host/Channel.h"
#include "host/Command.h"
#include "host/ParamException.h"

#include <stdexcept>
#include <vector>

namespace core_test {

using namespace OrvalisLibrary;

// A client endpoint that keeps every message it receives.
class RecordingClient : public Endpoint {
public:
    bool update(const MessagePtr& message) override
    {
        received.push_back(message);
        return true;
    }
    bool send(const MessagePtr&) override { return true; }
    MessagePtr getMessage() const override { return received.empty() ? nullptr : received.back(); }
    int getSide() const override { return 0; }

    std::vector<MessagePtr> received;
};

// How a guarded command leaves its try block.
enum class Failure { None, ParamJson, Param, Standard, Other };

// A result whose conversion to JSON fails while the guard builds the answer.
struct Exploding {
    operator Json::Value() const { throw std::runtime_error("cannot convert"); }
};

constexpr bool isPlain(ErrorStyle style)
{
    return style == ErrorStyle::PlainText || style == ErrorStyle::FixedText;
}

// A command in the standard execute pattern, with the catch clauses the pattern describes.
template <class Result, ErrorStyle Style>
class GuardedCommand : public Command {
public:
    GuardedCommand(Endpoint* receiver, Failure failure, Result value)
        : receiver(receiver), failure(failure), value(value)
    {
    }

    std::string execute(const Message&) override
    {
        Json::Value answer;
        bool error = false;
        std::string errorText;
        Result result{};
        MessagePtr answerMessage;
        ResponseSender<Result, Style> guard(error, answer, *this, errorText, result, answerMessage, receiver);
        try {
            switch (failure) {
            case Failure::None: result = value; break;
            case Failure::ParamJson: throw ParamExceptionJsonFormat(makeError(10, "Operação Cancelada."));
            case Failure::Param: throw ParamException("Parametro alias obrigatario");
            case Failure::Standard: throw std::runtime_error("Falha de teste");
            case Failure::Other: throw 7;
            }
        } catch (const ParamExceptionJsonFormat&) {
            error = true;
        } catch (const ParamException& e) {
            fail(2, e.what(), errorText);
            error = true;
        } catch (const std::exception& e) {
            fail(1, e.what(), errorText);
            error = true;
        } catch (...) {
            error = true;
        }
        return std::string();
    }

private:
    void fail(int code, const std::string& text, std::string& errorText)
    {
        errorText = text;
        if (!isPlain(Style))
            makeError(code, text);
    }

    Endpoint* receiver;
    Failure failure;
    Result value;
};

} // namespace core_test
