#pragma once
// A request message. Throws ParseException when the text is not a JSON object.
#include "host/Message.h"

#include <memory>

namespace OrvalisLibrary {

class JsonMessage : public CommandMessage {
public:
    class Impl;

    explicit JsonMessage(std::string text);
    ~JsonMessage() override;
    // Replaces the implementation object (takes ownership).
    virtual void setImpl(std::unique_ptr<Impl> impl);

    Json::Value getJson() const override;
    std::string toString() const override;
    // An array or object member gives its compact text (with the final line feed).
    std::string getParam(const std::string& key) const override;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace OrvalisLibrary
