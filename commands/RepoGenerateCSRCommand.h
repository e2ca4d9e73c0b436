#pragma once
// "repoGenarateCsr": a new RSA key pair and a request with the default subject in a repository kind
// the factory knows (a token, the key containers or the key vault), where it waits for the issued
// certificate; answers the Base64 of the request's DER, failures as error objects.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class RepoGenerateCSRCommand : public Command {
public:
    explicit RepoGenerateCSRCommand(Receiver* receiver);
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
