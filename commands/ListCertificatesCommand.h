#pragma once
// "listCertificates": one object per end-entity certificate of the repository named by the request.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class ListCertificatesCommand : public Command {
public:
    explicit ListCertificatesCommand(Receiver* receiver);
    // Answers {"result":[...]}, {"result":null} for a repository without certificates, or
    // {"error": the failure's text} (one failing certificate fails the whole list).
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
