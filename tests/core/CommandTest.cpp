#include "TestCommands.h"

#include "host/ParamException.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace core_test;

namespace {

class PlainCommand : public Command {
public:
    std::string execute(const Message&) override { return std::string(); }
};

TEST(Command, MakeErrorFillsIdAndMessage)
{
    PlainCommand command;
    EXPECT_TRUE(command.getErrorObject().isNull());
    const Json::Value& error = command.makeError(10, "Operação Cancelada.");
    EXPECT_EQ(&error, &command.getErrorObject());
    const ParamExceptionJsonFormat exception(error);
    EXPECT_STREQ(exception.what(), "{\"id\":\"10\",\"message\":\"Operação Cancelada.\"}\n");
    EXPECT_EQ(exception.getJson(), error);

    command.makeError(-1, "outra");
    EXPECT_EQ(command.getErrorObject()["id"].asString(), "-1");
    EXPECT_EQ(command.getErrorObject()["message"].asString(), "outra");
    EXPECT_EQ(command.getErrorObject().size(), 2u);
    // The exception keeps its own copy and its own text.
    EXPECT_STREQ(exception.what(), "{\"id\":\"10\",\"message\":\"Operação Cancelada.\"}\n");
}

TEST(Command, ParamExceptionsOwnTheirText)
{
    EXPECT_STREQ(ParamException().what(), "");
    EXPECT_EQ(ParamException().getJson(), Json::Value(""));
    const ParamException built(std::string("Parametro ") + "alias" + " obrigatario");
    EXPECT_STREQ(built.what(), "Parametro alias obrigatario");

    Json::Value a;
    a["id"] = "1";
    Json::Value b;
    b["id"] = "2";
    const ParamExceptionJsonFormat first(a), second(b);
    const char* firstText = first.what();
    second.what();
    EXPECT_STREQ(firstText, "{\"id\":\"1\"}\n");
    EXPECT_STREQ(second.what(), "{\"id\":\"2\"}\n");
    const ParamException& asBase = second;
    EXPECT_STREQ(asBase.what(), "{\"id\":\"2\"}\n");
}

TEST(Command, ConvertBaseCleansTheNumber)
{
    PlainCommand command;
    EXPECT_EQ(command.convertBase("0 a 1 b", 3), "2587");
    EXPECT_EQ(command.convertBase("ff", 3), "255");
    EXPECT_EQ(command.convertBase("255", 2), "FF");
    EXPECT_EQ(command.convertBase("10", 0), "1010");
    EXPECT_EQ(command.convertBase("1010", 1), "10");
    EXPECT_THROW(command.convertBase("0g", 3), std::runtime_error);
    EXPECT_THROW(command.convertBase("1", 4), std::invalid_argument);
    EXPECT_THROW(command.convertBase("1", -1), std::invalid_argument);
}

TEST(Command, ToMessageMakesAnAnswerMessage)
{
    PlainCommand command;
    Json::Value answer;
    answer["result"] = "ok";
    const std::unique_ptr<Message> message = command.toMessage(answer);
    EXPECT_EQ(message->toString(), "{\"result\":\"ok\"}\n");
    EXPECT_EQ(message->getParam("result"), "ok");
}

} // namespace
