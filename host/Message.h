#pragma once
// Messages carried through the channel: a request (JsonMessage) or an answer (ResponseJsonMessage).
#include <json/value.h>

#include <string>

namespace OrvalisLibrary {

class Message {
public:
    virtual int getKind() const = 0;
    // The raw text the message was made from.
    virtual std::string getText() const = 0;
    // A copy of the parsed root object.
    virtual Json::Value getJson() const = 0;
    // Compact JSON text of the root, followed by one line feed.
    virtual std::string toString() const = 0;
    // A top-level member as text ("" when missing).
    virtual std::string getParam(const std::string& key) const = 0;
    virtual ~Message() = default;
};

class CommandMessage : public Message {
public:
    explicit CommandMessage(std::string text);
    CommandMessage(const CommandMessage&) = delete;
    CommandMessage& operator=(const CommandMessage&) = delete;

    int getKind() const override;   // always 0
    std::string getText() const override;
    ~CommandMessage() override;

protected:
    // The kept text itself, for parsing without a copy.
    const std::string& heldText() const { return text_; }

private:
    std::string text_;
};

} // namespace OrvalisLibrary
