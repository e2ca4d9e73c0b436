#pragma once
// Base of every JSON action. Each command owns a factory of its own; subclasses keep the receiver
// through which their answer guard sends the answer (commands/ResponseSender.h).
#include "host/Message.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace OrvalisLibrary {

class OrvaliserFactory;

class Command {
public:
    // Creates the command's factory, which also binds the dialog library.
    Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    virtual ~Command();

    // Runs the action; the answer is sent by the command's guard before this returns. The returned
    // text is not used.
    virtual std::string execute(const Message& request) = 0;

    // Fills the error object: "id" the decimal text of the code, "message" the text.
    virtual Json::Value& makeError(int code, const std::string& message);

    // The answer message made from a JSON answer object.
    virtual std::unique_ptr<Message> toMessage(const Json::Value& answer);

    // Removes blanks, upper-cases and converts with the shared converter of the conversion number
    // (0 decimal to binary, 1 binary to decimal, 2 decimal to hexadecimal, 3 hexadecimal to decimal).
    // Throws std::invalid_argument for any other conversion number.
    virtual std::string convertBase(std::string number, int conversion);

    // The error object as the last makeError left it (null before the first).
    const Json::Value& getErrorObject() const { return errorObject; }

    OrvaliserFactory& getFactory() const { return *factory; }

    // Member names of answers and error objects.
    const std::string resultKey = "result";
    const std::string errorKey = "error";
    const std::string idKey = "id";
    const std::string messageKey = "message";

private:
    std::unique_ptr<OrvaliserFactory> factory;
    Json::Value errorObject;
};

} // namespace OrvalisLibrary
