#include "commands/RepoExportCertiCommand.h"

#include "commands/VaultEntrySteps.h"
#include "host/KestroApplication.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/base/SecretWipe.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/ext/OrvalisRepository.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace OrvalisLibrary {

namespace {

constexpr unsigned kKeyFileMode = 0600;

[[noreturn]] void cancelled(Command& command)
{
    throw ParamExceptionJsonFormat(command.makeError(10, "Operação Cancelada."));
}

} // namespace

RepoExportCertiCommand::RepoExportCertiCommand(Receiver* receiver)
    : receiver(receiver), folder(kplatform::profileFolder() + "/")
{
}

std::string RepoExportCertiCommand::proposedFileName(const std::string& commonName)
{
    std::string name = commonName;
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }), name.end());
    // The rest of what may not stand in a file name (an ICP-Brasil "NAME:CPF" has a colon) becomes "_".
    std::replace_if(name.begin(), name.end(),
                    [](char c) { return (c >= 1 && c <= 31) || std::strchr("<>:\"\\|", c) != nullptr; }, '_');
    name.erase(0, name.find_first_not_of(". "));
    return name + ".pfx";
}

std::string RepoExportCertiCommand::execute(const Message& request)
{
    static const VaultActionTexts texts{"Exception in RepoExportCertiCommand::execute - %s",
                                        "Exception in RepoExportCertiCommand::execute",
                                        "Generic Exception in RepoExportCertiCommand::execute"};
    runVaultAction(*this, receiver, texts, [&](kestro::signer::ext::OrvalisRepository& vault) {
        const VaultCriteria criteria = readVaultCriteria(*this, request);
        const WipedWideString current(askCurrentVaultPassword(*this, request, false));
        const WipedWideString exportPassword(askNewPassword(*this, "Entre com a senha do arquivo de exportação", 0));

        for (const kestro::signer::Certificate& certificate : vaultCertificatesMatching(*this, vault, criteria)) {
            vault.unlockEntry(certificate, current.get());
            folder = kplatform::desktopFolder() + "/";
            // Without the save dialog the proposal would come back unchanged: no file is written unasked.
            if (getFactory().getFilePathFunction() == nullptr)
                cancelled(*this);
            const std::string path =
                KestroApplication::getInstance()->askFilePath(folder + proposedFileName(certificate.commonName()));
            if (path.empty())
                cancelled(*this);

            kestro::signer::ArchiveRepository archive = vault.extractEntry(certificate, current.get());
            archive.addCertificate(certificate);
            std::ostringstream pkcs12;
            archive.savePkcs12(exportPassword.get(), pkcs12);
            // Replaced whole or left as it was; a failed write is an error answer.
            kplatform::writeFileAtomically(path, pkcs12.str(), kKeyFileMode);
        }
    });
    return std::string();
}

} // namespace OrvalisLibrary
