#include "TestCommands.h"

#include "Common/Headers/Actions.h"
#include "host/ChannelAdapter.h"
#include "host/JsonMessage.h"
#include "host/OrvaliserFactory.h"
#include "host/Receiver.h"
#include "host/ResponseJsonMessage.h"
#include "host/SimpleChannel.h"

#include <gtest/gtest.h>


using namespace core_test;

namespace {

MessagePtr request(const std::string& text)
{
    return std::make_shared<JsonMessage>(text);
}

TEST(SimpleChannel, DeliversBySideInAttachmentOrder)
{
    SimpleChannel channel("SimpleChannel-01");
    EXPECT_EQ(channel.getName(), "SimpleChannel-01");
    RecordingClient client1, client2, receiver1;
    EXPECT_TRUE(channel.attachClient(&client1));
    EXPECT_TRUE(channel.attachClient(&client2));
    EXPECT_TRUE(channel.attachReceiver(&receiver1));

    const MessagePtr message = std::make_shared<ResponseJsonMessage>("{\"result\":1}");
    EXPECT_TRUE(channel.send(message, 1));
    EXPECT_EQ(client1.received.size(), 1u);
    EXPECT_EQ(client2.received.size(), 1u);
    EXPECT_TRUE(receiver1.received.empty());

    EXPECT_TRUE(channel.post(message, 0));
    EXPECT_EQ(receiver1.received.size(), 1u);
    EXPECT_EQ(client1.received.size(), 1u);

    for (int side : {-1, 2, 7}) {
        channel.notify(message, side);
        channel.send(message, side);
    }
    EXPECT_EQ(client1.received.size() + client2.received.size() + receiver1.received.size(), 3u);

    // Detaching is not supported: the lists stay as they are.
    EXPECT_FALSE(channel.detachClient(&client1));
    EXPECT_FALSE(channel.detachReceiver(&receiver1));
    channel.send(message, 1);
    EXPECT_EQ(client1.received.size(), 2u);
}

class RegistryTest : public ::testing::Test {
protected:
    RegistryTest()
    {
        factory.getChannel()->attachClient(&observer);
    }

    OrvaliserFactory factory;
    ChannelAdapter* client = factory.getClientEndpoint();
    Receiver* receiver = factory.getReceiver();
    RecordingClient observer;  // sees every answer the channel carries to the clients
};

TEST_F(RegistryTest, FactoryMakesEachObjectOnce)
{
    EXPECT_EQ(factory.getChannel(), factory.getChannel());
    EXPECT_EQ(factory.getChannel()->getName(), "SimpleChannel-01");
    EXPECT_EQ(factory.getClientEndpoint(), client);
    EXPECT_EQ(factory.getReceiver(), receiver);
    EXPECT_EQ(client->getSide(), 0);
    EXPECT_EQ(receiver->getSide(), 1);
}

TEST_F(RegistryTest, EveryActionHasACommand)
{
    ASSERT_EQ(actions::all.size(), 26u);
    for (const std::string& action : actions::all)
        EXPECT_NE(receiver->findCommand(action), nullptr) << action;
    EXPECT_EQ(receiver->findCommand("getversion"), nullptr);
}

TEST_F(RegistryTest, GetVersionRoundTripsThroughTheChannel)
{
    EXPECT_TRUE(client->send(request("{\"action\":\"getVersion\",\"ignored\":[1]}")));
    ASSERT_EQ(observer.received.size(), 1u);
    ASSERT_TRUE(client->getMessage());
    EXPECT_EQ(client->getMessage(), observer.received.front());
    EXPECT_EQ(receiver->getMessage(), client->getMessage());
    EXPECT_EQ(client->getMessage()->toString(), "{\"result\":\"1.2.6.2\"}\n");
}

TEST_F(RegistryTest, UnhandledActionsGetOneErrorAnswer)
{
    const std::string expected = "{\"error\":\"" + Receiver::unsupportedActionMessage + "\"}\n";
    const char* const requests[] = {
        "{\"action\":\"noSuchAction\"}",       // unknown
        "{\"action\":\"GETVERSION\"}",         // names match exactly
        "{\"action\":\"\"}",                   // empty
        "{\"action\":[\"getVersion\"]}",       // not a text
        "{\"action\":{\"a\":1}}",
    };
    for (const char* text : requests) {
        observer.received.clear();
        client->send(request(text));
        ASSERT_EQ(observer.received.size(), 1u) << text;
        EXPECT_EQ(client->getMessage()->toString(), expected) << text;
    }

    // No "action" member at all: the text does not even make a request message.
    observer.received.clear();
    client->send(std::make_shared<ResponseJsonMessage>("{\"other\":1}"));
    ASSERT_EQ(observer.received.size(), 1u);
    EXPECT_EQ(client->getMessage()->toString(), expected);

    // The lookups added nothing to the registry.
    EXPECT_EQ(receiver->findCommand("noSuchAction"), nullptr);
    EXPECT_EQ(receiver->findCommand(""), nullptr);
}

} // namespace
