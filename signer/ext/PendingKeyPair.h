#pragma once
// Pending key pairs: a PEM public key followed by a PBES2-encrypted PKCS#8 private key, waiting for the
// certificate that will be issued for them.
//  - the vault's own: in a private folder (0700) inside the vault folder, named from the public key,
//    protected with the vault's key-store password;
//  - a certificate request's: the profile folder + "/" + alias + ".pfxk", protected with the user's password.
// Files are written atomically with mode 0600; every failure to write or delete is reported.
#include "signer/ArchiveRepository.h"
#include "signer/RsaPublicKey.h"

#include <string>

namespace kestro {
namespace signer {
namespace ext {

// Vault folder + "/pending", created with mode 0700 when missing.
std::string pendingKeyPairFolder();
// The folder, "/", the Base64 of the first 18 bytes of the modulus without "/" and "+", then ".pem".
std::string pendingKeyPairPath(const RsaPublicKey& publicKey);

// Writes the archive's key pair under the key-store password; replaces an existing file.
// Throws SerializationException.
void savePendingKeyPair(const ArchiveRepository& archive);
// An archive in state KeyPairOnly. Throws KeyPairFileNotFoundException when there is no file,
// SerializationException when it cannot be read or opened.
ArchiveRepository loadPendingKeyPair(const RsaPublicKey& publicKey);
// A missing file is no error; any other failure throws BaseException.
void deletePendingKeyPair(const RsaPublicKey& publicKey);

// Profile folder + "/" + alias + ".pfxk". An alias that could name another folder ("", ".", "..", one
// holding "/") or that holds a control character (a NUL, a line feed; an object or array member reads
// as its JSON text and a line feed) throws BaseException.
std::string requestKeyPairPath(const std::string& alias);
// The same path as text, the alias unchecked: for a dialog that opens no file.
std::string requestKeyPairPathText(const std::string& alias);
// Whether a file name in the profile folder has the form of a request's key pair file: something, then ".pfxk".
bool isRequestKeyPairName(const std::string& name);
// Throws SerializationException (or BaseException for a refused alias).
void saveRequestKeyPair(const ArchiveRepository& archive, const std::string& alias, const std::wstring& password);
// Throws SerializationException: missing file, damaged file or wrong password.
ArchiveRepository loadRequestKeyPair(const std::string& alias, const std::wstring& password);
// A missing file is no error; any other failure throws BaseException.
void deleteRequestKeyPair(const std::string& alias);

} // namespace ext
} // namespace signer
} // namespace kestro
