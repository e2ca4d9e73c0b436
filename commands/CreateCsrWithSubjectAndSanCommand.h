#pragma once
// "createCsrWithSubjectAndSan": as "createCsr", with the subject and subject alternative names of the request
// ("subject" and the "san" lists of "certificateExtension").
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class createCsrWithSubjectAndSanCommand : public Command {
public:
    explicit createCsrWithSubjectAndSanCommand(Receiver* receiver);
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
