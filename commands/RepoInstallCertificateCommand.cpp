#include "commands/RepoInstallCertificateCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "commands/CsrPasswordDialog.h"
#include "commands/IssuedCertificate.h"
#include "commands/ResponseSender.h"
#include "host/Message.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "host/base/SecretWipe.h"
#include "signer/Certificate.h"
#include "signer/HardwareRepository.h"
#include "signer/ext/OrvalisRepository.h"

#include <stdexcept>

namespace OrvalisLibrary {

namespace {

const char* const kVaultPasswordPolicy = "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";
const char* const kVaultPasswordPolicyText =
    "A senha deve conter de 8 a 12 caracteres com letras \n"
    "maiúsculas, minúsculas e números. O componente diferencia letras\n"
    "maiúsculas de minúsculas para acessar o certificado.";

// The new password of a vault entry: asked twice, with the policy applied and no Cancel.
PinConfirmationDialogRequest vaultPasswordDialog()
{
    return PinConfirmationDialogRequest("getPinWithConfirmation", "true", kVaultPasswordPolicyText,
                                        kVaultPasswordPolicy, "true", "Defina a senha para o seu certificado",
                                        "Confirme o Senha:");
}

} // namespace

RepoInstallCertificateCommand::RepoInstallCertificateCommand(Receiver* receiver) : receiver(receiver) {}

std::string RepoInstallCertificateCommand::execute(const Message& request)
{
    std::unique_ptr<kestro::signer::Repository> repository;  // released after the answer has gone
    Json::Value answer;
    bool error = false;
    std::string errorText;
    bool result = false;
    MessagePtr answerMessage;
    ResponseSender<bool, ErrorStyle::ErrorObject> guard(error, answer, *this, errorText, result, answerMessage,
                                                        receiver);
    guard.releaseAfterSending(repository, false);
    WipedWideString passwordHolder;
    std::wstring& password = passwordHolder.get();
    try {
        const std::string certificateText = cleanCertificateText(requiredParam(
            *this, request, keys::certificatePem,
            "Trasação RepoInstallCertificateCommand - Parâmetro(certificatePem) é obrigatório"));
        const std::string kind = requiredParam(
            *this, request, keys::repository,
            "Trasação RepoInstallCertificateCommand  - Parâmetro(repository) é obrigatório");
        requiredParam(*this, request, keys::alias,
                      "Trasação RepoInstallCertificateCommande      - Parâmetro(alias) é obrigatório");
        if (!isPaddedBase64(certificateText))
            throw ParamExceptionJsonFormat(makeError(11, "Base64 do certificado inválida"));

        const bool token = kind == app::repositoryPkcs11;
        if (token)
            password = askDialogPassword(*this, request,
                                         tokenPinDialog(request, request.getParam(keys::validatePassword) != "false"));
        else if (kind == app::repositoryVault)
            password = askDialogPassword(*this, request, vaultPasswordDialog());
        else
            throw ParamExceptionJsonFormat(makeError(12, "Repositório não suportado"));

        repository = getFactory().createRepository(kind, request.getParam(keys::provider));
        const kestro::signer::Certificate certificate(certificateText);
        auto* vault = dynamic_cast<kestro::signer::ext::OrvalisRepository*>(repository.get());
        if (token)
            repository->login(password);
        else
            vault->unlockEntry(certificate, password);

        if (repositoryHolds(*repository, certificate))
            throw ParamExceptionJsonFormat(makeError(8, "Certificado já existe."));
        if (token) {
            // False only when the token holds an equal certificate object already: nothing to add.
            dynamic_cast<kestro::signer::HardwareRepository&>(*repository).addCertificate(certificate);
        } else if (!vault->joinIssuedCertificate(certificate, request.getParam(keys::requireCompleteChain) != "false")) {
            throw std::invalid_argument("CSR não encontrada.");
        }
        result = true;
        guard.releaseAfterSending(repository, token);
    } catch (...) {
        setRepositoryFailure(*this, 1, "Exception in RepoInstallCertificateCommand::execute", true);
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
