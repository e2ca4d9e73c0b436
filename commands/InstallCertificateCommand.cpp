/*
 * Installs an issued certificate either onto a token, next to the token's key, or into the pending
 * key-pair file left under the alias. execute first requires certificatePem, issuingType and
 * alias, then checks the pending file and asks for the password. It then dispatches to
 * installOnToken or installFromPendingFile. Every failure passes through one catch (...) and
 * failureText, whose plain text becomes errorText. An issuingType that is neither kind still shows
 * the dialog and then ends with result false and no error.
 */
#include "commands/InstallCertificateCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/CsrPasswordDialog.h"
#include "commands/IssuedCertificate.h"
#include "commands/ResponseSender.h"
#include "host/KestroApplication.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepository.h"
#include "signer/SystemRepository.h"
#include "signer/ext/PendingKeyPair.h"

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>

namespace OrvalisLibrary {

namespace {

// The message box style of an information icon with an OK button.
constexpr unsigned int kInformationBox = 0x40;
// Longest module path taken, in characters; a longer one is refused rather than cut.
constexpr std::size_t kMaxProviderLength = 511;

const char* const kLogPattern = "Exception in InstallCertificateCommand::execute - %v";

// Throws a plain ParamException, so its message reaches errorText through failureText's
// ParamException branch.
std::string requiredText(const Message& request, const std::string& key, const char* message)
{
    std::string value = request.getParam(key);
    if (value.empty())
        throw ParamException(message);
    return value;
}

bool fileExists(const std::string& path)
{
    // Tests only that the path exists; a folder also passes.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

PinDialogRequest passwordDialog(const Message& request, bool hardware, const std::string& pendingPath)
{
    std::string messageValidate = request.getParam(keys::messageValidate);
    if (messageValidate.empty())
        messageValidate = "Senha incorreta";
    // hardware chooses the PKCS#11 kind and the PIN prompt, otherwise the CAPI kind and the
    // re-confirm prompt. messageValidate defaults to "Senha incorreta".
    return PinDialogRequest("getPin", "false", "", "true", messageValidate, "false",
                            hardware ? app::repositoryPkcs11 : app::repositoryCapi, request.getParam(keys::provider),
                            "false", "",
                            hardware ? "Entre com o Senha:" : "Confirme novamente a senha de seu certificado:",
                            pendingPath);
}

// Inside a catch (...) block: the answer text for the exception being handled, logged as it goes.
std::string failureText() noexcept
{
    // throw; rethrows the exception being handled. Handlers are tried in order, so the specific
    // types must stay above std::exception. The outer try keeps the function noexcept if building
    // or logging a text throws.
    try {
        try {
            throw;
        } catch (const kestro::signer::MemoryDeviceFullException&) {
            // The memory-full case answers its fixed text and is not logged.
            return kRepositoryMemoryFullText;
        } catch (const kestro::signer::CertificateAdditionException& e) {
            logInfo(kLogPattern, e.what());
            return e.what();
        } catch (const ParamExceptionJsonFormat&) {
            // Any JSON-format exception is answered as a cancel, whatever its object says.
            const std::string text = "Operação cancelada.";
            logInfo(kLogPattern, text);
            return text;
        } catch (const ParamException& e) {
            logInfo(kLogPattern, e.what());
            return e.what();
        } catch (const std::exception& e) {
            logInfo(kLogPattern, e.what());
            return e.what();
        } catch (...) {
            logInfoMessage("Exception in InstallCertificateCommand::execute");
            return std::string();
        }
    } catch (...) {
        // A throw while forming the text leaves errorText empty, while error is still set.
        return std::string();
    }
}

} // namespace

InstallCertificateCommand::InstallCertificateCommand(Receiver* receiver) : receiver(receiver) {}

std::string InstallCertificateCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    bool result = false;
    MessagePtr answerMessage;
    ResponseSender<bool, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result, answerMessage,
                                                      receiver);
    WipedWideString passwordHolder;
    // The holder is declared outside the try, so the password is wiped when execute ends, after a
    // failure as well.
    std::wstring& password = passwordHolder.get();
    try {
        const std::string certificateText = requiredText(
            request, keys::certificatePem, " Trasação installCertificate - Parámetro(certificatePem) é obrigatório");
        const std::string issuingType = requiredText(
            request, keys::issuingType, " Trasação installCertificate - Parámetro(issuingType) é obrigatório");
        const std::string alias =
            requiredText(request, keys::alias, " Trasação installCertificate - Parámetro(alias) é obrigatório");
        const std::string provider = request.getParam(keys::provider);
        // The certificate is parsed only after all three required parameters are present. A parse
        // failure ends in the std::exception branch.
        const kestro::signer::Certificate certificate(cleanCertificateText(certificateText));

        // On a token the alias is its key's label, not a file name. Otherwise an alias that could name
        // another folder or is no plain name is refused before any path is formed from it.
        const bool hardware = issuingType == app::hardwareKind;
        const std::string pendingPath = hardware ? kestro::signer::ext::requestKeyPairPathText(alias)
                                                 : kestro::signer::ext::requestKeyPairPath(alias);
        // Only the software kind needs an existing file; for a token, pendingPath only feeds the
        // dialog.
        if (issuingType == app::softwareKind && !fileExists(pendingPath))
            throw std::invalid_argument("CSR não encontrada.");

        // The dialog comes after the file check, so a missing request fails without a dialog.
        password = askDialogPassword(*this, request, passwordDialog(request, hardware, pendingPath));
        if (hardware) {
            installOnToken(provider, certificate, password);
            result = true;
        } else if (issuingType == app::softwareKind) {
            installFromPendingFile(alias, certificate, password);
            result = true;
        }
    } catch (...) {
        errorText = failureText();
        error = true;
    }
    return std::string();
}

void InstallCertificateCommand::installOnToken(const std::string& provider,
                                               const kestro::signer::Certificate& certificate, const std::wstring& pin)
{
    if (provider.empty())
        throw ParamException(" Trasação installCertificate - Parâmetro(provider) é obrigatório");
    const std::wstring modulePath = wideStringConverter.from_bytes(provider);
    // The length is counted in wide characters after conversion, so a path of 512 characters is
    // refused.
    if (modulePath.size() > kMaxProviderLength)
        throw std::invalid_argument("Invalid argument in PCKS11 provider");

    kestro::signer::HardwareRepository token(modulePath);
    // Login happens before the duplicate check, so a wrong PIN fails first. logout is reached only
    // after a successful add.
    token.login(pin);
    if (repositoryHolds(token, certificate)) {
        // The box is shown before throwing. The throw then answers "Certificado já existe" as
        // errorText.
        KestroApplication::getInstance()->showMessage("Aviso", "Certificado já existe.", kInformationBox);
        throw std::invalid_argument("Certificado já existe");
    }
    token.addCertificate(certificate);
    token.logout();
}

void InstallCertificateCommand::installFromPendingFile(const std::string& alias,
                                                       const kestro::signer::Certificate& certificate,
                                                       const std::wstring& password)
{
    kestro::signer::ArchiveRepository archive = kestro::signer::ext::loadRequestKeyPair(alias, password);
    // A certificate of another key pair is not taken: the save below then fails.
    archive.addCertificate(certificate);
    std::ostringstream pkcs12;
    // The .pfx is protected with the same password that opened the pending file.
    archive.savePkcs12(password, pkcs12);

    const std::string desktop = kplatform::desktopFolder();
    kplatform::makeFolders(desktop, 0755);
    // Written with mode 0600 and named alias + "_out.pfx"; for example, alias "abc" gives
    // <desktop>/abc_out.pfx.
    kplatform::writeFileAtomically(desktop + "/" + alias + "_out.pfx", pkcs12.str(), 0600);

    kestro::signer::SystemRepository().importArchive(archive, false);
    // Kept on any failure above, so the request can still be completed.
    kestro::signer::ext::deleteRequestKeyPair(alias);
}

} // namespace OrvalisLibrary
