#pragma once
// The work shared by the four certificate-request actions.
#include <json/value.h>

#include <functional>
#include <memory>
#include <string>

namespace kestro {
namespace signer {
class Repository;
}
} // namespace kestro

namespace OrvalisLibrary {

class Command;
class Message;
class Receiver;

// Holds the repository of one execute; declared before the answer guard, so it runs after the answer
// has been sent: logs out of a token first, then releases the repository. Never throws.
struct CsrRepositoryRelease {
    std::unique_ptr<kestro::signer::Repository> repository;
    bool logOut = false;
    CsrRepositoryRelease() = default;
    CsrRepositoryRelease(const CsrRepositoryRelease&) = delete;
    CsrRepositoryRelease& operator=(const CsrRepositoryRelease&) = delete;
    ~CsrRepositoryRelease();
};

// The execute of a certificate-request action: the answer guard in the plain-text style, the work in a
// try block, every failure answered by the actions' catch table; the repository is released (after a
// token logout) once the answer has gone.
void runCsrAction(Command& command, Receiver* receiver, const char* memoryFullText,
                  const std::function<Json::Value(CsrRepositoryRelease&)>& work);

// The texts a token that runs out of memory is answered with.
extern const char* const kCsrMemoryFullText;        // "createCsr", "createCsrWithSubjectAndSan"
extern const char* const kVaultCsrMemoryFullText;   // the two vault-certificate actions

// Inside a catch (...) block: the answer text for the exception being handled. A failure that is not a
// standard exception gives "" (answered "error").
std::string csrFailureText(const char* memoryFullText) noexcept;

// "createCsr" (default subject) or "createCsrWithSubjectAndSan": a key pair on the token ("HARDWARE")
// or in a pending key-pair file ("SOFTWARE") and the Base64 of the request.
std::string makeIssuingTypeRequest(Command& command, const Message& request, CsrRepositoryRelease& held,
                                   bool withSubject);

// The two vault-certificate actions: {"csr": Base64 of the request, "encryptDocument": Base64 of the
// private key's DER enveloped for the vault certificate}; the key pair also goes to a pending file.
Json::Value makeVaultCertificateRequest(Command& command, const Message& request, CsrRepositoryRelease& held,
                                        bool withSubject);

} // namespace OrvalisLibrary
