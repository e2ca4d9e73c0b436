#pragma once
// An answer message. Throws ParseException when the text is not a JSON object.
#include "host/Message.h"

#include <memory>

namespace OrvalisLibrary {

class ResponseJsonMessage : public CommandMessage {
public:
    class Impl;

    explicit ResponseJsonMessage(std::string text);
    ~ResponseJsonMessage() override;

    Json::Value getJson() const override;
    std::string toString() const override;
    // An array or object member makes jsoncpp throw.
    std::string getParam(const std::string& key) const override;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace OrvalisLibrary
