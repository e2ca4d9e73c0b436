#pragma once
// The repository kind over the current user's certificate stores "MY", "AddressBook", "CA" and
// "ROOT": listing and lookup, chains from the chain engine, additions routed by certificate kind,
// PKCS#12 import into "MY", and private keys through CNG or CryptoAPI key containers.
#include "platform/NCrypt.h"
#include "platform/WinCrypt.h"
#include "signer/ArchiveRepository.h"
#include "signer/Repository.h"

#include <memory>
#include <string>

namespace kestro {
namespace signer {

// What a key reference of this kind points to. A handle still held when the reference goes is
// released then, when the reference must free it.
struct WindowsPrivateKeyRef {
    NCRYPT_KEY_HANDLE ncryptKey = 0;  // CNG key; 0 when the key was reached through CryptoAPI
    HCRYPTPROV cryptProv = 0;         // CryptoAPI provider; 0 for a CNG key
    DWORD keySpec = 0;                // AT_KEYEXCHANGE, AT_SIGNATURE or CERT_NCRYPT_KEY_SPEC
    BOOL mustFree = FALSE;            // the user of the reference releases the handle

    WindowsPrivateKeyRef() = default;
    WindowsPrivateKeyRef(const WindowsPrivateKeyRef&) = delete;
    WindowsPrivateKeyRef& operator=(const WindowsPrivateKeyRef&) = delete;
    ~WindowsPrivateKeyRef();
};

// Passwords of the PKCS#12 blobs that exist only in memory while a key pair moves into "MY".
struct SystemRepositorySettings {
    std::wstring joinPassword = L"qhvernok";   // a pending key pair joined to its certificate
    std::wstring importPassword = L"7391";     // importArchive

    // $XDG_CONFIG_HOME/Orvaliser/system-repository: "joinPassword=..." and "importPassword=..." lines
    // (UTF-8); a missing file or line keeps the value above.
    static std::string file();
    static SystemRepositorySettings load();
};

class SystemRepository : public Repository {
public:
    class SystemRepositoryImpl;

    // Settings from SystemRepositorySettings::load().
    SystemRepository();
    explicit SystemRepository(const SystemRepositorySettings& settings);
    ~SystemRepository() override;

    Repository* clone() const override;

    // Direct lookup in the four stores (upper or lower case, blanks allowed); a repeated lookup is
    // answered from the last one. Throws CertificateNotFoundException or CertificateSearchingException.
    Certificate findByFingerprint(const std::string& fingerprint) override;
    // status 0 trusted, 1 partial chain, 2 not time-valid, 999 anything else (empty list when the chain
    // engine refuses the certificate).
    ChainResult getChain(const Certificate& certificate) override;
    // Joins a pending key pair and imports it into "MY", or adds the certificate to "ROOT", "CA" or
    // "AddressBook"; false when that store already holds it. Throws CertificateAdditionException.
    bool addCertificate(const Certificate& certificate) override;
    // The stores the mask selects, in the order "MY", "AddressBook", "CA", "ROOT"; a root found in
    // several stores is reported once. Throws CertificateSearchingException.
    void enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback) override;
    // A 2048-bit RSA key in a CryptoAPI container (keySize is not used); an existing container gets a
    // new key unless a certificate of the stores links to it. Throws KeyPairGenerationException.
    KeyPair generateKeyPair(const std::wstring& containerName, int keySize) override;
    // CNG first, then CryptoAPI. Throws CapiException or CertificateNotFoundException.
    KeyReference getPrivateKey(const Certificate& certificate) override;
    Bytes rawSign(const Bytes& data, const KeyReference& key, const char* hashName) override;
    // CNG keys only. Throws SignatureException.
    Bytes rawSignDigest(const char* hashName, const Bytes& digest, const KeyReference& key) override;
    // CNG keys only. Throws DecryptionException.
    Bytes rawDecrypt(const Bytes& data, const KeyReference& key) override;

    // Imports the archive's key and certificates into "MY"; with setKeyProvider the certificates that
    // brought their key are linked to the container the import filled, in the provider
    // "Microsoft Enhanced RSA and AES Cryptographic Provider". Throws CertificateAdditionException.
    void importArchive(ArchiveRepository& archive, bool setKeyProvider);
    // Whether a private key can be reached for the certificate; key failures answer false.
    bool hasPrivateKey(const Certificate& certificate);

private:
    explicit SystemRepository(std::shared_ptr<SystemRepositoryImpl> impl);

    std::shared_ptr<SystemRepositoryImpl> impl_;
};

} // namespace signer
} // namespace kestro
