#pragma once
// The key vault: a Java KeyStore of private-key entries (each key under its own password, with its
// chain), kept encrypted in the vault file. Changes take the vault lock, reload the file, apply the
// change to the fresh content and write the whole file atomically. Certificate requests leave their key
// pair as a pending key-pair file until the issued certificate is joined to it.
#include "signer/ArchiveRepository.h"
#include "signer/Repository.h"
#include "signer/ext/JksCertificate.h"

#include <memory>
#include <string>

namespace kestro {
namespace signer {
namespace ext {

class OrvalisRepository : public Repository {
public:
    class OrvalisRepositoryImpl;

    // Loads the vault (an empty one when there is no file yet). Throws BaseException.
    OrvalisRepository();
    OrvalisRepository(const OrvalisRepository& other);
    OrvalisRepository& operator=(const OrvalisRepository& other);

    Repository* clone() const override;
    // Joins an issued certificate to its pending key pair, chain completion required.
    bool addCertificate(const Certificate& certificate) override;
    void enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback) override;
    // A new RSA key pair, kept as a pending key-pair file.
    KeyPair generateKeyPair(const std::wstring& keyName, int keySize) override;
    // The key of an entry unlocked in this process. Throws SignatureException.
    KeyReference getPrivateKey(const Certificate& certificate) override;
    Bytes rawSignDigest(const char* digestName, const Bytes& digest, const KeyReference& key) override;
    Bytes rawDecrypt(const Bytes& data, const KeyReference& key) override;
    // False when the certificate has no pending key pair; the password must have been given to
    // unlockEntry before (RepositoryAccessException "Senha não digitada").
    virtual bool joinIssuedCertificate(const Certificate& certificate, int requireCompleteChain);
    // Opens the certificate's entry with its password; for a certificate not in the vault the password
    // is kept for its join.
    virtual void unlockEntry(const Certificate& certificate, const std::wstring& password);
    ~OrvalisRepository() override;

    // A new entry from an archive holding a key and its own certificate; saved and unlocked.
    void addPkcs12Entry(ArchiveRepository& archive, const std::wstring& password, int requireCompleteChain);
    // The entry's key and certificate. Throws SerializationException "Erro pegando PrivateKey" for a wrong
    // password, CertificateNotFoundException when the vault has no entry for the certificate.
    ArchiveRepository extractEntry(const Certificate& certificate, const std::wstring& password);
    // Throws PasswordChangeException when the key store refuses the change (an empty new password).
    void changeEntryPassword(const Certificate& certificate, const std::wstring& currentPassword,
                             const std::wstring& newPassword);
    // False, and the file untouched, when the vault has no entry for the certificate.
    bool removeEntry(const Certificate& certificate);
    // Writes the loaded key store to the vault file.
    void save();
    // The same serial number (leading zeros and blanks aside) and the same certificate.
    static bool entryCertificateMatches(const JksCertificate& entryCertificate, const Certificate& certificate);

private:
    std::shared_ptr<OrvalisRepositoryImpl> impl_;
};

} // namespace ext
} // namespace signer
} // namespace kestro
