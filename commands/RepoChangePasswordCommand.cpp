#include "commands/RepoChangePasswordCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "commands/VaultEntrySteps.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/SecretWipe.h"
#include "signer/Certificate.h"
#include "signer/ext/OrvalisRepository.h"

#include <exception>
#include <memory>

namespace OrvalisLibrary {

RepoChangePasswordCommand::RepoChangePasswordCommand(Receiver* receiver) : receiver(receiver) {}

std::string RepoChangePasswordCommand::execute(const Message& request)
{
    std::unique_ptr<kestro::signer::Repository> repository;
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::ErrorObjectWhenMembers> guard(error, answer, *this, errorText, result,
                                                                          answerMessage, receiver);
    guard.releaseAfterSending(repository, false);
    try {
        repository = getFactory().createRepository(app::repositoryVault, std::string());
        auto& vault = dynamic_cast<kestro::signer::ext::OrvalisRepository&>(*repository);
        const VaultCriteria criteria = readVaultCriteria(*this, request);

        const WipedWideString current(askCurrentVaultPassword(*this, request, false));
        const WipedWideString next(askNewPassword(*this, "Entre com a nova senha do certificado", 1));

        // Each change takes the vault lock, reloads the file, re-protects the entry and writes it.
        for (const kestro::signer::Certificate& certificate : vaultCertificatesMatching(*this, vault, criteria)) {
            vault.unlockEntry(certificate, current.get());
            vault.changeEntryPassword(certificate, current.get(), next.get());
        }
        result = true;
    } catch (const ParamExceptionJsonFormat& e) {
        logInfo("Exception in RepoChangePasswordCommand::execute - %s", e.what());
        error = true;
    } catch (const std::exception& e) {
        logInfo("Exception in RepoChangePasswordCommand::execute - %s", e.what());
        error = true;
    } catch (...) {
        makeError(1, "Erro genérico em RepoChangePasswordCommand::execute");
        logInfoMessage("Exception in RepoChangePasswordCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
