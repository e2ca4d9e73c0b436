#include "commands/RepoRemoveCertficateCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "commands/VaultEntrySteps.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/SecretWipe.h"
#include "signer/Certificate.h"
#include "signer/CertificateText.h"
#include "signer/ext/OrvalisRepository.h"

#include <exception>
#include <memory>

namespace OrvalisLibrary {

RepoRemoveCertficateCommand::RepoRemoveCertficateCommand(Receiver* receiver) : receiver(receiver) {}

std::string RepoRemoveCertficateCommand::execute(const Message& request)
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
        const std::string fingerprint = request.getParam(keys::fingerprint);
        if (fingerprint.empty())
            throw ParamExceptionJsonFormat(makeError(6, "Critério deve conter um parâmetro (FingerPrint) de pesquisa"));

        // Asked before the lookup: an unknown fingerprint still shows the dialog.
        const WipedWideString password(askCurrentVaultPassword(*this, request, true));
        const kestro::signer::Certificate certificate =
            vault.findByFingerprint(kestro::signer::normalizeHexString(fingerprint));
        vault.unlockEntry(certificate, password.get());
        vault.removeEntry(certificate);
        result = true;
    } catch (const ParamExceptionJsonFormat& e) {
        logInfo("Exception in RepoRemoveCertficateCommand::execute - %s", e.what());
        error = true;
    } catch (const std::exception& e) {
        logInfo("Exception in RepoRemoveCertficateCommand::execute - %s", e.what());
        error = true;
    } catch (...) {
        makeError(1, "Exception in RepoRemoveCertficateCommand::execute");
        logInfoMessage("Exception in RepoRemoveCertficateCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
