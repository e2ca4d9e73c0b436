/*
 * Runs the issuing-type request with the request's own subject and alternative names through the
 * shared request-action flow, which sends the answer.
 */
#include "commands/CreateCsrWithSubjectAndSanCommand.h"

#include "commands/CsrCommandFlow.h"

namespace OrvalisLibrary {

createCsrWithSubjectAndSanCommand::createCsrWithSubjectAndSanCommand(Receiver* receiver) : receiver(receiver) {}

std::string createCsrWithSubjectAndSanCommand::execute(const Message& request)
{
    runCsrAction(*this, receiver, kCsrMemoryFullText, [&](CsrRepositoryRelease& held) {
        // true makes the subject required; the Base64 text becomes the answer's result.
        return Json::Value(makeIssuingTypeRequest(*this, request, held, true));
    });
    return std::string();
}

} // namespace OrvalisLibrary
