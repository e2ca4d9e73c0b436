#include "signer/ArchiveRepositoryFiles.h"

#include "platform/AtomicFile.h"
#include "signer/Exceptions.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestro {
namespace signer {

namespace {

// Errors name the file by its role, not by its path.
std::ifstream openForReading(const std::string& path, const std::string& role) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + role + ": " + std::strerror(errno));
    }
    return in;
}

// The bytes may hold a key: wiped once written.
void writeAndWipe(std::string& bytes, const std::string& path, const std::string& role) {
    try {
        kplatform::writeFileAtomically(path, bytes, 0600);
    } catch (const std::exception& e) {
        OPENSSL_cleanse(&bytes[0], bytes.size());
        throw SerializationException("cannot write " + role + ": " + kplatform::writeFailureReason(e));
    }
    OPENSSL_cleanse(&bytes[0], bytes.size());
}

} // namespace

ArchiveRepository loadArchiveFile(const std::string& path, const std::wstring& name) {
    std::ifstream in;
    try {
        in = openForReading(path, "the PKCS#12 file");
    } catch (const std::runtime_error& e) {
        throw InitializationException(e.what());
    }
    return ArchiveRepository(in, name);
}

ArchiveRepository loadKeyPairPemFile(const std::wstring& password, const std::string& path, const std::wstring& name) {
    std::ifstream in;
    try {
        in = openForReading(path, "the key pair file");
    } catch (const std::runtime_error& e) {
        throw SerializationException(e.what());
    }
    return ArchiveRepository::fromKeyPairPem(password, in, name);
}

void savePkcs12File(ArchiveRepository& archive, const std::wstring& password, const std::string& path) {
    std::ostringstream out(std::ios::binary);
    archive.savePkcs12(password, out);
    std::string bytes = out.str();
    writeAndWipe(bytes, path, "the PKCS#12 file");
}

void saveKeyPairPemFile(const ArchiveRepository& archive, const std::wstring& password, const std::string& path) {
    std::ostringstream out(std::ios::binary);
    archive.saveKeyPairPem(password, out);
    std::string bytes = out.str();
    writeAndWipe(bytes, path, "the key pair file");
}

} // namespace signer
} // namespace kestro
