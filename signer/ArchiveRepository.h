#pragma once
// The repository kind that holds one software key pair in memory, with at most one certificate of its
// own and a list of further certificates (the chain). Filled from a PKCS#12, from a generated RSA key or
// from PEM or DER key texts; written back as PKCS#12 or as a PEM key pair. Copies share their content.
#include "signer/Repository.h"

#include <openssl/evp.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestro {
namespace signer {

class ArchiveRepository : public Repository {
public:
    enum ArchiveState : int {
        Loaded = 0,                 // a PKCS#12 read but not yet opened with its password
        Opened = 1,                 // key, own certificate and chain taken from the PKCS#12
        Empty = 2,                  // nothing held
        KeyPairOnly = 3,            // a key pair without certificate
        KeyPairWithCertificate = 4  // a key pair and its own certificate
    };

    class ArchiveRepositoryImpl;

    // DER PKCS#12 from the stream; state Loaded. Throws InitializationException.
    ArchiveRepository(std::istream& in, const std::wstring& name);
    // Nothing held; state Empty.
    explicit ArchiveRepository(const std::wstring& name);
    // A key generated elsewhere; state KeyPairOnly.
    ArchiveRepository(std::shared_ptr<EVP_PKEY> key, const std::wstring& containerName, const std::wstring& name);

    ArchiveRepository(const ArchiveRepository& other);
    ArchiveRepository& operator=(const ArchiveRepository& other);

    // A PEM public key followed by an encrypted PEM private key; state KeyPairOnly.
    // Throws SerializationException.
    static ArchiveRepository fromKeyPairPem(const std::wstring& password, std::istream& in, const std::wstring& name);
    // Key texts in PEM (first character "-") or Base64 of DER; the public-key text may be empty.
    // State KeyPairOnly. Throws SerializationException.
    static ArchiveRepository fromKeyTexts(const std::string& publicKeyText, const std::string& privateKeyText,
                                          const std::wstring& password, const std::wstring& name);

    Repository* clone() const override;
    // Opens a Loaded PKCS#12; does nothing in any other state. Throws RepositoryAccessException.
    void login(const std::wstring& password) override;
    // The certificate of the key becomes the own certificate; a CA certificate (or a version-1 root)
    // joins the chain; any other certificate is refused (false). Throws CertificateAdditionException.
    bool addCertificate(const Certificate& certificate) override;
    // The own certificate (mask bit 0x01), then the chain certificates the mask selects.
    // Throws CertificateSearchingException.
    void enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback) override;
    // A new RSA key (exponent 65537) replacing all content; state KeyPairOnly.
    // Throws KeyPairGenerationException.
    KeyPair generateKeyPair(const std::wstring& keyName, int keySize) override;
    // The key when the certificate is the own one. Throws SignatureException.
    KeyReference getPrivateKey(const Certificate& certificate) override;
    // PKCS#1 v1.5 over a DigestInfo for a named digest, over the bytes as given for an empty name.
    // Throws SignatureException.
    Bytes rawSignDigest(const char* digestName, const Bytes& digest, const KeyReference& key) override;
    // PKCS#1 v1.5 decryption. Throws DecryptionException.
    Bytes rawDecrypt(const Bytes& data, const KeyReference& key) override;
    ~ArchiveRepository() override;

    // Throws BaseException "Cannot extract public key. It lacks a public key."
    RsaPublicKey publicKey() const;
    // Throws BaseException "Cannot extract certificate. It lacks certificate."
    Certificate certificate() const;
    // The private key as DER. Throws BaseException.
    std::vector<unsigned char> privateKeyDer() const;
    // The private key as unencrypted PKCS#8 PEM. Throws SerializationException.
    std::string privateKeyPem() const;
    // DER PKCS#12 under the password, friendly name = common name of the own certificate; the archive is
    // Opened afterwards. Throws SerializationException (BaseException "Name Entry Not Found" passes).
    void savePkcs12(const std::wstring& password, std::ostream& out);
    // PEM public key, then the PKCS#8 private key encrypted with PBES2 (PBKDF2 with HMAC-SHA1,
    // AES-128-CBC). Throws SerializationException.
    void saveKeyPairPem(const std::wstring& password, std::ostream& out) const;
    std::wstring keyContainerName() const;

private:
    explicit ArchiveRepository(std::shared_ptr<ArchiveRepositoryImpl> impl);

    std::shared_ptr<ArchiveRepositoryImpl> impl_;
};

} // namespace signer
} // namespace kestro
