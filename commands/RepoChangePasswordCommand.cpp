#include "commands/RepoChangePasswordCommand.h"

#include "commands/VaultEntrySteps.h"
#include "host/base/SecretWipe.h"
#include "signer/Certificate.h"
#include "signer/ext/OrvalisRepository.h"

namespace OrvalisLibrary {

RepoChangePasswordCommand::RepoChangePasswordCommand(Receiver* receiver) : receiver(receiver) {}

std::string RepoChangePasswordCommand::execute(const Message& request)
{
    static const VaultActionTexts texts{"Exception in RepoChangePasswordCommand::execute - %s",
                                        "Erro genérico em RepoChangePasswordCommand::execute",
                                        "Exception in RepoChangePasswordCommand::execute"};
    runVaultAction(*this, receiver, texts, [&](kestro::signer::ext::OrvalisRepository& vault) {
        const VaultCriteria criteria = readVaultCriteria(*this, request);
        const WipedWideString current(askCurrentVaultPassword(*this, request, false));
        const WipedWideString next(askNewPassword(*this, "Entre com a nova senha do certificado", 1));

        // Each change takes the vault lock, reloads the file, re-protects the entry and writes it.
        for (const kestro::signer::Certificate& certificate : vaultCertificatesMatching(*this, vault, criteria)) {
            vault.unlockEntry(certificate, current.get());
            vault.changeEntryPassword(certificate, current.get(), next.get());
        }
    });
    return std::string();
}

} // namespace OrvalisLibrary
