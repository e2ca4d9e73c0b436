/*
 * Runs the shared CSR flow, whose answer is the request built by makeIssuingTypeRequest with its
 * last argument false.
 */
#include "commands/CreateCSRCommand.h"

#include "commands/CsrCommandFlow.h"

namespace OrvalisLibrary {

CreateCSRCommand::CreateCSRCommand(Receiver* receiver) : receiver(receiver) {}

std::string CreateCSRCommand::execute(const Message& request)
{
    runCsrAction(*this, receiver, kCsrMemoryFullText, [&](CsrRepositoryRelease& held) {
        return Json::Value(makeIssuingTypeRequest(*this, request, held, false));
    });
    return std::string();
}

} // namespace OrvalisLibrary
