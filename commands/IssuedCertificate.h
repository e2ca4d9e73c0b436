#pragma once
// What the repository actions share: the issued certificate as the page sends it, the test for a
// certificate the repository already holds, and the error-object answer of their failures.
#include <string>

namespace kestro {
namespace signer {
class Certificate;
class Repository;
} // namespace signer
} // namespace kestro

namespace OrvalisLibrary {

class Command;
class Message;

// "O dispositivo criptográfico não possui memória suficiente paera efetuar a operação."
extern const char* const kRepositoryMemoryFullText;

// The "certificatePem" text without its blanks and line feeds (carriage returns stay).
std::string cleanCertificateText(const std::string& text);

// Whether one of the repository's own certificates (mask 1) has the serial number and issuer of
// `certificate`.
bool repositoryHolds(kestro::signer::Repository& repository, const kestro::signer::Certificate& certificate);

// The request's parameter, or ParamExceptionJsonFormat with code 6 and `message` when it is empty.
std::string requiredParam(Command& command, const Message& request, const std::string& key, const char* message);

// Inside a catch (...) block: sets the command's error object for the exception being handled.
// A token out of memory gives `memoryFullCode`; a ParamExceptionJsonFormat keeps the object that
// makeError already set; a failure that is not a standard exception gives code 1 with `otherText`,
// which is also logged when `logOther`.
void setRepositoryFailure(Command& command, int memoryFullCode, const char* otherText, bool logOther) noexcept;

} // namespace OrvalisLibrary
