#include "signer/ext/PendingKeyPair.h"

#include "host/base/Base64.h"
#include "host/base/TextConversion.h"
#include "platform/AtomicFile.h"
#include "signer/Exceptions.h"
#include "signer/ext/VaultStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestro {
namespace signer {
namespace ext {
namespace {

const size_t kNameBytes = 18;

void writeKeyPairFile(const std::string& path, const ArchiveRepository& archive, const std::wstring& password)
{
    std::ostringstream out;
    archive.saveKeyPairPem(password, out);
    try {
        kplatform::writeFileAtomically(path, out.str(), 0600);
    } catch (const std::exception& e) {
        throw SerializationException("cannot write the key pair file: " + kplatform::writeFailureReason(e));
    }
}

ArchiveRepository readKeyPairFile(const std::string& path, const std::wstring& password)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SerializationException(std::string("cannot open the key pair file: ") + std::strerror(errno));
    return ArchiveRepository::fromKeyPairPem(password, in, L"");
}

std::wstring keyStorePassword()
{
    return OrvalisLibrary::wideStringConverter.from_bytes(vaultPassword());
}

} // namespace

std::string pendingKeyPairFolder()
{
    std::string folder = vaultFolder() + "/pending";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw BaseException("Error criando diretório");
    return folder;
}

std::string pendingKeyPairPath(const RsaPublicKey& publicKey)
{
    size_t n = std::min(kNameBytes, publicKey.modulus.size());
    std::string name = OrvalisLibrary::base64Encode(publicKey.modulus.data(), static_cast<unsigned int>(n));
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '+'; }), name.end());
    return pendingKeyPairFolder() + "/" + name + ".pem";
}

void savePendingKeyPair(const ArchiveRepository& archive)
{
    writeKeyPairFile(pendingKeyPairPath(archive.publicKey()), archive, keyStorePassword());
}

ArchiveRepository loadPendingKeyPair(const RsaPublicKey& publicKey)
{
    std::string path = pendingKeyPairPath(publicKey);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw KeyPairFileNotFoundException(std::strerror(errno));
    return readKeyPairFile(path, keyStorePassword());
}

namespace {

void deleteKeyPairFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw BaseException(std::string("Cannot delete the pending key pair: ") + std::strerror(errno));
}

} // namespace

void deletePendingKeyPair(const RsaPublicKey& publicKey)
{
    deleteKeyPairFile(pendingKeyPairPath(publicKey));
}

namespace {
const std::string kRequestKeyPairSuffix = ".pfxk";
}

std::string requestKeyPairPathText(const std::string& alias)
{
    return homeFolder() + alias + kRequestKeyPairSuffix;
}

bool isRequestKeyPairName(const std::string& name)
{
    return name.size() > kRequestKeyPairSuffix.size() &&
           name.compare(name.size() - kRequestKeyPairSuffix.size(), std::string::npos, kRequestKeyPairSuffix) == 0;
}

std::string requestKeyPairPath(const std::string& alias)
{
    const bool control = std::any_of(alias.begin(), alias.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    if (alias.empty() || alias == "." || alias == ".." || alias.find('/') != std::string::npos || control)
        throw BaseException("Invalid alias for a key pair file");
    return requestKeyPairPathText(alias);
}

void saveRequestKeyPair(const ArchiveRepository& archive, const std::string& alias, const std::wstring& password)
{
    writeKeyPairFile(requestKeyPairPath(alias), archive, password);
}

ArchiveRepository loadRequestKeyPair(const std::string& alias, const std::wstring& password)
{
    return readKeyPairFile(requestKeyPairPath(alias), password);
}

void deleteRequestKeyPair(const std::string& alias)
{
    deleteKeyPairFile(requestKeyPairPath(alias));
}

} // namespace ext
} // namespace signer
} // namespace kestro
