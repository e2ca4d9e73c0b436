#include "commands/RepoRemoveCertficateCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "commands/VaultEntrySteps.h"
#include "host/ParamException.h"
#include "host/base/SecretWipe.h"
#include "signer/Certificate.h"
#include "signer/CertificateText.h"
#include "signer/ext/OrvalisRepository.h"

namespace OrvalisLibrary {

RepoRemoveCertficateCommand::RepoRemoveCertficateCommand(Receiver* receiver) : receiver(receiver) {}

std::string RepoRemoveCertficateCommand::execute(const Message& request)
{
    static const VaultActionTexts texts{"Exception in RepoRemoveCertficateCommand::execute - %s",
                                        "Exception in RepoRemoveCertficateCommand::execute",
                                        "Exception in RepoRemoveCertficateCommand::execute"};
    runVaultAction(*this, receiver, texts, [&](kestro::signer::ext::OrvalisRepository& vault) {
        const std::string fingerprint = request.getParam(keys::fingerprint);
        if (fingerprint.empty())
            throw ParamExceptionJsonFormat(makeError(6, "Critério deve conter um parâmetro (FingerPrint) de pesquisa"));

        // Asked before the lookup: an unknown fingerprint still shows the dialog.
        const WipedWideString password(askCurrentVaultPassword(*this, request, true));
        const kestro::signer::Certificate certificate =
            vault.findByFingerprint(kestro::signer::normalizeHexString(fingerprint));
        vault.unlockEntry(certificate, password.get());
        vault.removeEntry(certificate);
    });
    return std::string();
}

} // namespace OrvalisLibrary
