/*
 * Builds certificate requests for the four request actions and answers them through one shared
 * flow. runCsrAction declares a CsrRepositoryRelease before the answer guard, runs the work in a
 * try block and turns any exception into answer text through csrFailureText, which rethrows and
 * matches. Each work function reads its parameters, asks for the password, creates the repository
 * through the command's factory into the held release, logs in, builds the request and, for
 * software keys, saves a pending key-pair file. The vault variant also envelopes the private key's
 * DER for a given certificate. Passwords and key bytes are wiped by small guard types when they go
 * out of scope.
 */
#include "commands/CsrCommandFlow.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "commands/CsrPasswordDialog.h"
#include "commands/ResponseSender.h"
#include "commands/KeyLengthParam.h"
#include "commands/RequestEntriesParam.h"
#include "host/Command.h"
#include "host/Message.h"
#include "host/OrvaliserFactory.h"
#include "host/Receiver.h"
#include "host/ParamException.h"
#include "host/base/Base64.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateRequest.h"
#include "signer/CryptoProcessEncryption.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepository.h"
#include "signer/ext/PendingKeyPair.h"

#include <istream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace OrvalisLibrary {

using kestro::signer::ArchiveRepository;
using kestro::signer::HardwareRepository;
using kestro::signer::Repository;

// The two texts differ only in accents; each action passes its own to runCsrAction, which hands it
// on to csrFailureText for a full device.
const char* const kCsrMemoryFullText =
    "O dispositivo criptográfico não possui memória suficiente para efetuar a operação.";
const char* const kVaultCsrMemoryFullText =
    "O dispositivo criptografico nao possui memoria suficiente para efetuar a operação.";

namespace {

// A password held as wide text, wiped when it goes.
struct WipedPassword {
    std::wstring text;
    // The destructor also runs during unwinding, so the password is wiped when login or request
    // building throws.
    ~WipedPassword() { wipeSecret(text); }
};

// An input stream over bytes the caller owns (and wipes); nothing is copied.
class BorrowedInput : private std::streambuf, public std::istream {
public:
    // std::streambuf is listed first, so it is constructed before the istream is handed a pointer
    // to it. setg then points the get area straight at the vector's bytes, so the vector must
    // outlive the stream and must not be resized. Example: 1200 key bytes give a get area of 1200
    // bytes, and a read past them reports end of file.
    explicit BorrowedInput(std::vector<unsigned char>& bytes) : std::istream(static_cast<std::streambuf*>(this))
    {
        char* begin = reinterpret_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// Subject entries of the request, required for the actions that take them.
std::vector<kestro::signer::SubjectEntry> requiredSubject(const Message& request)
{
    std::vector<kestro::signer::SubjectEntry> subject = readSubjectEntries(request.getJson());
    // Refused before any request is built; buildRequest only calls this when withSubject is set.
    if (subject.empty())
        throw std::invalid_argument("Subject nao fornecido");
    return subject;
}

// The key is named after the alias in wide characters, and keyLength is cast to int. withSubject
// chooses between the default subject and the request's subject and SAN entries; the SAN list is
// not checked for emptiness.
std::shared_ptr<X509_REQ> buildRequest(Repository& repository, const Message& request, const std::string& alias,
                                       unsigned long keyLength, bool withSubject)
{
    const int bits = static_cast<int>(keyLength);
    const std::wstring keyName = wideStringConverter.from_bytes(alias);
    if (!withSubject)
        return repository.createDefaultCertificateRequest(keyName, bits);
    const std::vector<kestro::signer::SubjectEntry> subject = requiredSubject(request);
    const std::vector<kestro::signer::SanEntry> subjectAltNames = readSanEntries(request.getJson());
    return repository.createCertificateRequest(keyName, subject, subjectAltNames, bits);
}

ArchiveRepository& archiveOf(CsrRepositoryRelease& held)
{
    // A dynamic_cast on a reference throws std::bad_cast when the repository is not an
    // ArchiveRepository; it is only used on software paths.
    return dynamic_cast<ArchiveRepository&>(*held.repository);
}

} // namespace

// Runs when execute returns, after the guard declared later has sent the answer. Only a repository
// with logOut set is logged out, and a throwing logout is swallowed so that the destructor never
// throws.
CsrRepositoryRelease::~CsrRepositoryRelease()
{
    try {
        if (repository && logOut) {
            if (auto* token = dynamic_cast<HardwareRepository*>(repository.get()))
                token->logout();
        }
    } catch (...) {
        // The answer has gone; a failed logout changes nothing for the caller.
    }
    repository.reset();
}

// Must run inside a handler: the bare throw rethrows the current exception, and outside a handler
// it calls std::terminate. The first matching handler wins, so std::exception has to come after
// the specific types. Example: a RepositoryAccessException from login gives "Invalid password".
std::string csrFailureText(const char* memoryFullText) noexcept
{
    try {
        throw;
    } catch (const kestro::signer::MemoryDeviceFullException&) {
        return memoryFullText;
    } catch (const kestro::signer::CertificateAdditionException& e) {
        return e.what();
    } catch (const ParamExceptionJsonFormat&) {
        return "Operação cancelada.";
    } catch (const kestro::signer::RepositoryAccessException&) {
        return "Invalid password";
    } catch (const std::invalid_argument&) {
        return "Invalid Key Length";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

void runCsrAction(Command& command, Receiver* receiver, const char* memoryFullText,
                  const std::function<Json::Value(CsrRepositoryRelease&)>& work)
{
    CsrRepositoryRelease held;  // before the guard: released after the answer
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    // The guard sends the answer when it leaves scope, reading error, errorText and result as they
    // stand then.
    ResponseSender<Json::Value, ErrorStyle::PlainText> guard(error, answer, command, errorText, result, answerMessage,
                                                             receiver);
    try {
        // Only result is set on success. On failure result stays null, and the text and flag are
        // set instead.
        result = work(held);
    } catch (...) {
        errorText = csrFailureText(memoryFullText);
        error = true;
    }
}

std::string makeIssuingTypeRequest(Command& command, const Message& request, CsrRepositoryRelease& held,
                                   bool withSubject)
{
    const std::string issuingType = request.getParam(keys::issuingType);
    const std::string alias = request.getParam(keys::alias);
    const unsigned long keyLength = parseKeyLength(request.getParam(keys::keyLength));
    const std::string provider = request.getParam(keys::provider);

    const bool hardware = issuingType == app::hardwareKind;
    // The issuing type must match one of the two kinds exactly; any other value is code 12, before
    // any dialog.
    if (!hardware && issuingType != app::softwareKind)
        throw ParamExceptionJsonFormat(command.makeError(12, "Repositório não suportado"));
    // The pending file's name is checked before the user types anything.
    if (!hardware)
        kestro::signer::ext::requestKeyPairPath(alias);

    // Hardware asks for the token PIN, software for a new password with confirmation.
    WipedPassword password{askCsrPassword(command, request, hardware)};
    // Stored in held before login, so the release destroys the repository, and logs a token out,
    // even when login or a later step throws.
    held.repository = command.getFactory().createRepository(issuingType, provider);
    held.logOut = hardware;
    held.repository->login(password.text);
    // Only hardware with 2048 bits or more queries rsaKeySizeSupport; example: a length of 1024
    // skips the query.
    if (hardware && keyLength >= 2048 &&
        dynamic_cast<HardwareRepository&>(*held.repository).rsaKeySizeSupport() == 1)
        throw std::invalid_argument("Key length not suported by hardware version.");

    const std::shared_ptr<X509_REQ> certificateRequest =
        buildRequest(*held.repository, request, alias, keyLength, withSubject);
    // Only the software key pair is saved to the pending file under the alias, with the typed
    // password.
    if (!hardware)
        kestro::signer::ext::saveRequestKeyPair(archiveOf(held), alias, password.text);
    return kestro::signer::certificateRequestToBase64(certificateRequest);
}

// This path has no issuing type: it always uses a software repository with an empty provider, and
// logOut stays false.
Json::Value makeVaultCertificateRequest(Command& command, const Message& request, CsrRepositoryRelease& held,
                                        bool withSubject)
{
    const std::string alias = request.getParam(keys::alias);
    const std::string vaultCertificate = request.getParam(keys::vaultCertificateBase64);
    // A missing certificate is refused before the dialog; an empty cipher name falls back to
    // aes-128-cbc.
    if (vaultCertificate.empty())
        throw std::invalid_argument("vaultCertificateBase64 nao fornecido");
    std::string cipher = request.getParam(keys::cipherAlgorithm);
    if (cipher.empty())
        cipher = "aes-128-cbc";
    const unsigned long keyLength = parseKeyLength(request.getParam(keys::keyLength));
    // Checks the pending file's name for the alias before the user types anything, as the
    // issuing-type path does.
    kestro::signer::ext::requestKeyPairPath(alias);

    WipedPassword password{askCsrPassword(command, request, false)};
    held.repository = command.getFactory().createRepository(app::softwareKind, "");
    held.repository->login(password.text);
    const kestro::signer::Certificate recipient(vaultCertificate);

    const std::shared_ptr<X509_REQ> certificateRequest =
        buildRequest(*held.repository, request, alias, keyLength, withSubject);
    ArchiveRepository& archive = archiveOf(held);
    kestro::signer::ext::saveRequestKeyPair(archive, alias, password.text);

    // WipeKey is declared before the stream that reads keyDer, so the key bytes are wiped on every
    // exit, after the stream is gone, including when encryption throws.
    std::vector<unsigned char> keyDer = archive.privateKeyDer();
    struct WipeKey {
        std::vector<unsigned char>& bytes;
        ~WipeKey() { wipeSecret(bytes.data(), bytes.size()); }
    } wipeKey{keyDer};
    BorrowedInput in(keyDer);
    std::ostringstream envelope;
    kestro::signer::encryptToCertificate(recipient, in, envelope, cipher.c_str());
    const std::string enveloped = envelope.str();

    Json::Value result(Json::objectValue);
    result["csr"] = kestro::signer::certificateRequestToBase64(certificateRequest);
    // Example: a 300-byte envelope becomes 400 Base64 characters; the size is cast to unsigned.
    result["encryptDocument"] =
        base64Encode(reinterpret_cast<const unsigned char*>(enveloped.data()), static_cast<unsigned>(enveloped.size()));
    return result;
}

} // namespace OrvalisLibrary
