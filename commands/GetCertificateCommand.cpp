/*
 * Finds a certificate by its serial number in a repository chosen by the request and answers its
 * DER encoding in Base64. execute creates the repository through a short-lived factory and visits
 * each certificate with a matcher. The matcher converts each certificate's serial with convertBase
 * and compares the text with the requested serial. No match is answered with code 2, and other
 * failures with code 1.
 */
#include "commands/GetCertificateCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/Repository.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace OrvalisLibrary {

namespace {

constexpr std::uint8_t kEndEntitiesOfMy = 1;
constexpr int kHexadecimalToDecimal = 3;
constexpr int kGenericFailure = 1;
constexpr int kNotFound = 2;

} // namespace

GetCertificateCommand::GetCertificateCommand(Receiver* receiver) : receiver(receiver) {}

std::string GetCertificateCommand::execute(const Message& request)
{
    // Declared before the guard: released only after the answer has gone.
    std::unique_ptr<kestro::signer::Repository> repository;
    Json::Value answer;
    bool error = false;
    std::string errorText;
    std::string result;
    MessagePtr answerMessage;
    ResponseSender<std::string, ErrorStyle::ErrorObject> guard(error, answer, *this, errorText, result,
                                                               answerMessage, receiver);
    // Declared before the matcher, which captures it by reference, and filled inside the try block
    // before the visit.
    std::string serialNumber;
    // Every certificate is visited: of several with the serial, the last one wins.
    auto serialMatcher = [this, &serialNumber, &result](const kestro::signer::Certificate& certificate) {
        // An exact text comparison with the request's serialNumber parameter.
        const std::string decimal = convertBase(certificate.detail()->serialNumber, kHexadecimalToDecimal);
        if (decimal == serialNumber)
            result = vectorToBase64(certificate.toDer());
    };

    try {
        serialNumber = request.getParam(keys::serialNumber);
        if (serialNumber.empty())
            throw std::invalid_argument(" Transação GetCertificateCommand - Parâmetro(serialNumber) é obrigatório");
        const std::string kind = request.getParam(keys::repository);
        const std::string provider = request.getParam(keys::provider);
        {
            // The factory lives only in this block; the repository it creates is kept in the outer
            // pointer.
            OrvaliserFactory factory;
            repository = factory.createRepository(kind, provider);
        }
        repository->forEachCertificate(kEndEntitiesOfMy, serialMatcher);
        // An empty Base64 text means that no certificate matched.
        if (result.empty())
            throw ParamExceptionJsonFormat(makeError(kNotFound, "Nao existe certificado para serial number"));
    } catch (const ParamExceptionJsonFormat&) {
        // makeError already ran when this exception was built, so only the flag is set here.
        error = true;
    } catch (const std::exception& e) {
        makeError(kGenericFailure, e.what());
        logInfo("Exception in GetCertificateCommand::execute - %v", e.what());
        error = true;
    } catch (...) {
        makeError(kGenericFailure, "Exception in GetCertificateCommand::execute");
        logInfoMessage("Exception in GetCertificateCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
