#include "commands/RepoGenerateCSRCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "commands/CsrPasswordDialog.h"
#include "commands/IssuedCertificate.h"
#include "commands/KeyLengthParam.h"
#include "commands/ResponseSender.h"
#include "host/Message.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"
#include "signer/CertificateRequest.h"
#include "signer/HardwareRepository.h"

#include <stdexcept>

namespace OrvalisLibrary {

namespace {

std::wstring widenAlias(const std::string& alias)
{
    try {
        return wideStringConverter.from_bytes(alias);
    } catch (const std::range_error&) {
        throw std::range_error("bad conversion");
    }
}

} // namespace

RepoGenerateCSRCommand::RepoGenerateCSRCommand(Receiver* receiver) : receiver(receiver) {}

std::string RepoGenerateCSRCommand::execute(const Message& request)
{
    std::unique_ptr<kestro::signer::Repository> repository;  // released after the answer has gone
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::ErrorObject> guard(error, answer, *this, errorText, result,
                                                               answerMessage, receiver);
    guard.releaseAfterSending(repository, false);
    WipedWideString pinHolder;
    std::wstring& pin = pinHolder.get();
    try {
        const std::string kind = requiredParam(*this, request, keys::repository,
                                               "Trasação GenerateCSRCommand - Parâmetro(repository) é obrigatório");
        requiredParam(*this, request, keys::hash, "Trasação GenerateCSRCommand - Parâmetro(hash) é obrigatório");
        const std::string alias =
            requiredParam(*this, request, keys::alias, "Trasação GenerateCSRCommand - Parâmetro(alias) é obrigatório");
        const unsigned long keyLength = parseKeyLength(request.getParam(keys::keyLength));
        const std::string provider = request.getParam(keys::provider);

        // An in-memory key pair would end with this process: no certificate could ever join it.
        if (kind == app::softwareKind)
            throw ParamExceptionJsonFormat(makeError(12, "Repositório não suportado"));
        const bool token = kind == app::repositoryPkcs11;
        if (token)
            pin = askDialogPassword(*this, request,
                                    tokenPinDialog(request, request.getParam(keys::validatePassword) != "false"));

        repository = getFactory().createRepository(kind, provider);
        if (token) {
            repository->login(pin);
            kestro::signer::HardwareRepository::tokenHashing = true;
            if (keyLength >= 2048 &&
                dynamic_cast<kestro::signer::HardwareRepository&>(*repository).rsaKeySizeSupport() == 1)
                throw ParamExceptionJsonFormat(makeError(6, "Key length not suported by hardware version."));
        }

        const std::shared_ptr<X509_REQ> certificateRequest =
            repository->createDefaultCertificateRequest(widenAlias(alias), static_cast<int>(keyLength));
        result = kestro::signer::certificateRequestToBase64(certificateRequest);
        if (!isPaddedBase64(kestro::signer::certificateRequestToBase64(certificateRequest)))
            throw ParamExceptionJsonFormat(makeError(11, "Base64 gerado pelo sistema inválido"));
        guard.releaseAfterSending(repository, token);
    } catch (...) {
        setRepositoryFailure(*this, 13, " Generic exception in RepoGenerateCSRCommand", false);
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
