#include "TestCommands.h"

#include "host/JsonMessage.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"
#include "signer/ArchiveRepository.h"

#include <gtest/gtest.h>

using namespace core_test;

namespace {

class GuardTest : public ::testing::Test {
protected:
    GuardTest() { channel.attachClient(&client); }

    // Runs a command and returns the one answer the client got (fails when it got any other number).
    std::string run(Command& command)
    {
        const JsonMessage request("{\"action\":\"test\"}");
        command.execute(request);
        EXPECT_EQ(client.received.size(), 1u);
        if (client.received.size() != 1)
            return "<" + std::to_string(client.received.size()) + " answers>";
        return client.received.front()->toString();
    }

    template <ErrorStyle Style>
    std::string runStyle(Failure failure)
    {
        GuardedCommand<std::string, Style> command(&receiver, failure, "1.2.6.2");
        return run(command);
    }

    std::string runStyle(ErrorStyle style, Failure failure)
    {
        switch (style) {
        case ErrorStyle::PlainText: return runStyle<ErrorStyle::PlainText>(failure);
        case ErrorStyle::FixedText: return runStyle<ErrorStyle::FixedText>(failure);
        case ErrorStyle::ErrorObject: return runStyle<ErrorStyle::ErrorObject>(failure);
        case ErrorStyle::ErrorObjectWhenTextSet: return runStyle<ErrorStyle::ErrorObjectWhenTextSet>(failure);
        case ErrorStyle::ErrorObjectWhenMembers: return runStyle<ErrorStyle::ErrorObjectWhenMembers>(failure);
        }
        return std::string();
    }

    SimpleChannel channel{"test"};
    RecordingClient client;
    Receiver receiver{&channel};
};

const char* const kResult = "{\"result\":\"1.2.6.2\"}\n";
const char* const kError = "{\"error\":\"error\"}\n";
const char* const kCancelled = "{\"error\":{\"id\":\"10\",\"message\":\"Operação Cancelada.\"}}\n";
const char* const kParamObject = "{\"error\":{\"id\":\"2\",\"message\":\"Parametro alias obrigatario\"}}\n";
const char* const kParamText = "{\"error\":\"Parametro alias obrigatario\"}\n";
const char* const kStandardObject = "{\"error\":{\"id\":\"1\",\"message\":\"Falha de teste\"}}\n";
const char* const kStandardText = "{\"error\":\"Falha de teste\"}\n";

TEST_F(GuardTest, EachFailureInEachStyleGivesExactlyOneAnswer)
{
    struct Row {
        Failure failure;
        const char* plain;
        const char* fixed;
        const char* object;
        const char* objectWhenText;
        const char* objectWhenMembers;
    };
    const Row table[] = {
        {Failure::None, kResult, kResult, kResult, kResult, kResult},
        {Failure::ParamJson, kError, kError, kCancelled, kError, kCancelled},
        {Failure::Param, kParamText, kError, kParamObject, kParamObject, kParamObject},
        {Failure::Standard, kStandardText, kError, kStandardObject, kStandardObject, kStandardObject},
        // The catch-all clause only sets the flag: no text, no error object.
        {Failure::Other, kError, kError, kError, kError, kError},
    };
    for (const Row& row : table) {
        const std::pair<ErrorStyle, const char*> styles[] = {
            {ErrorStyle::PlainText, row.plain},
            {ErrorStyle::FixedText, row.fixed},
            {ErrorStyle::ErrorObject, row.object},
            {ErrorStyle::ErrorObjectWhenTextSet, row.objectWhenText},
            {ErrorStyle::ErrorObjectWhenMembers, row.objectWhenMembers},
        };
        for (const auto& [style, expected] : styles) {
            client.received.clear();
            EXPECT_EQ(runStyle(style, row.failure), expected)
                << "failure " << static_cast<int>(row.failure) << ", style " << static_cast<int>(style);
        }
    }
}

TEST_F(GuardTest, ResultKindsAreWrittenAsTheirJson)
{
    Json::Value list(Json::arrayValue);
    list.append("a");
    list.append(2);
    GuardedCommand<Json::Value, ErrorStyle::PlainText> jsonCommand(&receiver, Failure::None, list);
    EXPECT_EQ(run(jsonCommand), "{\"result\":[\"a\",2]}\n");

    client.received.clear();
    GuardedCommand<bool, ErrorStyle::FixedText> boolCommand(&receiver, Failure::None, true);
    EXPECT_EQ(run(boolCommand), "{\"result\":true}\n");
}

TEST_F(GuardTest, AnAnswerThatCannotBeBuiltFallsBackToTheErrorText)
{
    GuardedCommand<Exploding, ErrorStyle::PlainText> command(&receiver, Failure::None, Exploding{});
    EXPECT_EQ(run(command), kError);
    EXPECT_EQ(receiver.getMessage(), client.received.front());
}

} // namespace

namespace {

// A repository that notes its logout and its release in a shared log.
class LoggedRepository : public kestro::signer::ArchiveRepository {
public:
    LoggedRepository(std::vector<std::string>& log, bool failLogout)
        : ArchiveRepository(std::wstring()), log(log), failLogout(failLogout)
    {
    }
    ~LoggedRepository() override { log.push_back("released"); }
    void logout() override
    {
        log.push_back("logout");
        if (failLogout)
            throw std::runtime_error("session gone");
    }

private:
    std::vector<std::string>& log;
    bool failLogout;
};

class LoggingClient : public RecordingClient {
public:
    explicit LoggingClient(std::vector<std::string>& log) : log(log) {}
    bool update(const MessagePtr& message) override
    {
        log.push_back("answer");
        return RecordingClient::update(message);
    }

private:
    std::vector<std::string>& log;
};

// A command that hands its repository to the guard, as the token-signing commands do.
class RepositoryCommand : public Command {
public:
    RepositoryCommand(Endpoint* receiver, std::vector<std::string>& log, bool logOut, bool failLogout)
        : receiver(receiver), log(log), logOut(logOut), failLogout(failLogout)
    {
    }
    std::string execute(const Message&) override
    {
        std::unique_ptr<kestro::signer::Repository> repository;
        Json::Value answer;
        bool error = false;
        std::string errorText;
        std::string result = "assinado";
        MessagePtr answerMessage;
        ResponseSender<std::string, ErrorStyle::ErrorObject> guard(error, answer, *this, errorText, result,
                                                                   answerMessage, receiver);
        repository = std::make_unique<LoggedRepository>(log, failLogout);
        guard.releaseAfterSending(repository, logOut);
        log.push_back("work");
        return std::string();
    }

private:
    Endpoint* receiver;
    std::vector<std::string>& log;
    bool logOut;
    bool failLogout;
};

TEST(GuardRelease, LogsOutAndReleasesTheRepositoryAfterTheAnswer)
{
    const struct {
        bool logOut;
        bool failLogout;
        std::vector<std::string> expected;
    } cases[] = {
        {true, false, {"work", "answer", "logout", "released"}},
        {true, true, {"work", "answer", "logout", "released"}},   // a failed logout still releases
        {false, false, {"work", "answer", "released"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        SimpleChannel channel{"test"};
        LoggingClient client(log);
        channel.attachClient(&client);
        Receiver receiver{&channel};
        RepositoryCommand command(&receiver, log, c.logOut, c.failLogout);
        command.execute(JsonMessage("{\"action\":\"test\"}"));
        EXPECT_EQ(log, c.expected);
        ASSERT_EQ(client.received.size(), 1u);
        EXPECT_EQ(client.received.front()->toString(), "{\"result\":\"assinado\"}\n");
    }
}

} // namespace
