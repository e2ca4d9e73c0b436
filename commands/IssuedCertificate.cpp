/*
 * Helpers shared by the repository commands: cleaning the pasted certificate text, testing for a
 * certificate already held by serial number and issuer, reading required parameters, and mapping
 * the exception being handled to the command's error object. setRepositoryFailure rethrows the
 * current exception, so it works only inside a catch block.
 */
#include "commands/IssuedCertificate.h"

#include "Common/Headers/Log.h"
#include "host/Command.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/Repository.h"

#include <exception>

namespace OrvalisLibrary {

const char* const kRepositoryMemoryFullText =
    "O dispositivo criptográfico não possui memória suficiente paera efetuar a operação.";

std::string cleanCertificateText(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    // For example, "MII ABC\nDEF" becomes "MIIABCDEF"; tabs are kept.
    for (char c : text) {
        if (c != ' ' && c != '\n')
            clean += c;
    }
    return clean;
}

bool repositoryHolds(kestro::signer::Repository& repository, const kestro::signer::Certificate& certificate)
{
    const std::string serial = certificate.serialNumber();
    const std::string issuer = certificate.issuer().toString();
    bool held = false;
    // The walk still visits the remaining certificates, but !held skips the comparisons after the
    // first match. Issuers are compared as their toString text.
    repository.forEachCertificate(1, [&](const kestro::signer::Certificate& candidate) {
        if (!held && candidate.serialNumber() == serial && candidate.issuer().toString() == issuer)
            held = true;
    });
    return held;
}

std::string requiredParam(Command& command, const Message& request, const std::string& key, const char* message)
{
    std::string value = request.getParam(key);
    if (value.empty())
        throw ParamExceptionJsonFormat(command.makeError(6, message));
    return value;
}

void setRepositoryFailure(Command& command, int memoryFullCode, const char* otherText, bool logOther) noexcept
{
    try {
        try {
            throw;
        } catch (const kestro::signer::MemoryDeviceFullException&) {
            command.makeError(memoryFullCode, kRepositoryMemoryFullText);
        } catch (const kestro::signer::CertificateAdditionException& e) {
            // Addition failures always answer code 1 with their own message, while memory-full
            // failures take the caller's code.
            command.makeError(1, e.what());
        } catch (const ParamExceptionJsonFormat&) {
            // makeError has set the object.
        } catch (const std::exception& e) {
            command.makeError(1, e.what());
        } catch (...) {
            // otherText serves as the message because this exception carries no text.
            command.makeError(1, otherText);
            if (logOther)
                logInfoMessage(otherText);
        }
    } catch (...) {
        // No memory for the error object: the answer guard sends "error".
    }
}

} // namespace OrvalisLibrary
