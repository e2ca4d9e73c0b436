/*
 * Imports a PKCS#12 file the user picks, either into the vault repository or into the personal
 * system store. The steps run in this order: check the repository kind, ask for the file and its
 * password, log in to the archive, create the target from the factory, refuse duplicates, ask for
 * a new password, then store. Failures become error objects through makeError: 12 for an
 * unsupported kind, 8 for a duplicate, 7 for repository access, 6 for a parameter or cancel, and 1
 * otherwise.
 */
#include "commands/ImportCertificateCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "commands/VaultEntrySteps.h"
#include "host/KestroApplication.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepository.h"
#include "signer/ext/OrvalisRepository.h"

#include <exception>
#include <fstream>
#include <memory>

namespace OrvalisLibrary {

namespace {

// The same mask 1 is passed to both repositories' walks.
constexpr std::uint8_t kPersonalMask = 1;

// Whether the target already holds a certificate with the serial number and issuer of one of the
// archive's.
bool alreadyHeld(kestro::signer::Repository& archive, kestro::signer::Repository& target)
{
    // Every archive certificate is compared with every target certificate, so the cost is the
    // product of the two counts. found only ever turns true.
    bool found = false;
    archive.forEachCertificate(kPersonalMask, [&](const kestro::signer::Certificate& incoming) {
        const std::unique_ptr<kestro::signer::CertificateDetail> wanted = incoming.detail();
        target.forEachCertificate(kPersonalMask, [&](const kestro::signer::Certificate& held) {
            const std::unique_ptr<kestro::signer::CertificateDetail> detail = held.detail();
            if (detail->serialNumber == wanted->serialNumber && detail->issuer == wanted->issuer)
                found = true;
        });
    });
    return found;
}

} // namespace

ImportCertificateCommand::ImportCertificateCommand(Receiver* receiver) : receiver(receiver) {}

std::string ImportCertificateCommand::execute(const Message& request)
{
    std::unique_ptr<kestro::signer::Repository> target;
    Json::Value answer;
    bool error = false;
    std::string errorText;
    std::string result;
    MessagePtr answerMessage;
    ResponseSender<std::string, ErrorStyle::ErrorObject> guard(error, answer, *this, errorText, result,
                                                               answerMessage, receiver);
    // target is declared before the guard, so it is destroyed after the guard. The repository
    // created later is therefore still alive while the guard acts.
    guard.releaseAfterSending(target, false);
    try {
        std::string kind = request.getParam(keys::repository);
        if (kind.empty())
            kind = app::repositoryVault;
        // Only the vault and the personal store take an imported key.
        if (kind != app::repositoryVault && kind != app::repositoryCapi)
            throw ParamExceptionJsonFormat(makeError(12, "Repositório não suportado"));

        std::string path;
        WipedString filePassword;
        // An empty path or an empty password counts as a cancel and answers code 6.
        KestroApplication::getInstance()->askFileWithPassword(path, filePassword.get(), 0);
        if (path.empty() || filePassword.get().empty())
            throw ParamException("User cancelled operation.");

        std::ifstream in(path, std::ios::binary);
        kestro::signer::ArchiveRepository archive(in, std::wstring());
        {
            // The wide copy of the password lives only inside this block, just long enough for the
            // login.
            const WipedWideString password(wideStringConverter.from_bytes(filePassword.get()));
            archive.login(password.get());
        }

        target = getFactory().createRepository(kind, std::string());
        // Duplicates are refused before the new-password dialog, so the user is not asked for a
        // password that would go unused.
        if (alreadyHeld(archive, *target))
            throw ParamExceptionJsonFormat(makeError(8, "Certificado já existe"));

        const WipedWideString newPassword(askNewPassword(*this, "Defina a senha para o seu certificado", 1));
        if (kind == app::repositoryVault) {
            // A reference dynamic_cast throws std::bad_cast when the factory returns another type,
            // and that answers code 1.
            auto& vault = dynamic_cast<kestro::signer::ext::OrvalisRepository&>(*target);
            // Any value other than exactly "false", including a missing one, requires the complete
            // chain.
            vault.addPkcs12Entry(archive, newPassword.get(), request.getParam(keys::requireCompleteChain) != "false");
        } else {
            // The personal store keeps the key under its own protection; the new password is not used.
            dynamic_cast<kestro::signer::SystemRepository&>(*target).importArchive(archive, true);
        }
        result = "true";
    } catch (const ParamExceptionJsonFormat&) {
        error = true;
    } catch (const kestro::signer::RepositoryAccessException& e) {
        // makeError sets the command's error object; its return value is not used here.
        makeError(7, e.what());
        logInfo("Exception in ImportCertificateCommand::execute - %s", e.what());
        error = true;
    } catch (const ParamException& e) {
        makeError(6, e.what());
        logInfoMessage("Exception in ImportCertificateCommand::execute");
        error = true;
    } catch (const std::exception& e) {
        makeError(1, e.what());
        logInfoMessage("Exception in ImportCertificateCommand::execute");
        error = true;
    } catch (...) {
        makeError(1, "Exception in ImportCertificateCommand::execute");
        logInfoMessage("Exception in ImportCertificateCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
