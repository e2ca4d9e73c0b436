#include "signer/ext/OrvalisRepository.h"

#include "host/base/TextConversion.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/IssuerCandidates.h"
#include "signer/ext/JavaKeyStore.h"
#include "signer/ext/JksPrivateKey.h"
#include "signer/ext/PendingKeyPair.h"
#include "signer/ext/VaultLock.h"
#include "signer/ext/VaultStorage.h"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <map>

namespace kestro {
namespace signer {
namespace ext {

class OrvalisRepository::OrvalisRepositoryImpl {
public:
    std::map<std::string, ArchiveRepository> unlockedEntries;
    std::map<std::string, std::wstring> pendingPasswords;
    JavaKeyStore keyStore;

    // The vault as the file holds it now.
    static JavaKeyStore loadStore()
    {
        JavaKeyStore store;
        ByteVector content = decryptVaultFile(vaultKeyBytes(), vaultFilePath());
        if (!content.empty() && !store.loadBinary(vaultPassword(), content))
            throw BaseException(store.lastError());
        return store;
    }

    static void saveStore(JavaKeyStore& store)
    {
        Bytes image;
        if (!store.toBinary(vaultPassword(), image))
            throw SerializationException(store.lastError());
        encryptVaultFile(vaultKeyBytes(), vaultFilePath(), image);
    }

    // Under the vault lock: reload, apply, and write when `apply` answers true. The fresh content then
    // becomes the loaded one.
    template <typename Apply>
    void change(Apply apply)
    {
        VaultLock lock;
        JavaKeyStore fresh = loadStore();
        fresh.setRequireCompleteChain(keyStore.requireCompleteChain());
        if (apply(fresh))
            saveStore(fresh);
        keyStore = std::move(fresh);
    }
};

namespace {

std::string narrow(const std::wstring& password)
{
    return OrvalisLibrary::wideStringConverter.to_bytes(password);
}

// Wipes an 8-bit copy of a password when it goes out of scope.
class Secret {
public:
    explicit Secret(const std::wstring& password) : text_(narrow(password)) {}
    ~Secret() { OPENSSL_cleanse(&text_[0], text_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const std::string& get() const { return text_; }

private:
    std::string text_;
};

std::string withoutNewlineCr(std::string text)
{
    for (std::string::size_type pos; (pos = text.find("\n\r")) != std::string::npos;)
        text.erase(pos, 2);
    return text;
}

Certificate toCertificate(const JksCertificate& cert)
{
    return Certificate(withoutNewlineCr(cert.pem()));
}

std::string significantSerial(std::string serial)
{
    serial.erase(std::remove(serial.begin(), serial.end(), ' '), serial.end());
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string::size_type first = serial.find_first_not_of("0 ");
    return first == std::string::npos ? std::string() : serial.substr(first);
}

int findEntry(const JavaKeyStore& store, const Certificate& certificate)
{
    for (int i = 0; i < store.numPrivateKeys(); ++i) {
        std::vector<JksCertificate> chain = store.certChain(i);
        if (!chain.empty() && OrvalisRepository::entryCertificateMatches(chain[0], certificate))
            return i;
    }
    return -1;
}

ArchiveRepository extractFrom(JavaKeyStore& store, const Certificate& certificate, const std::wstring& password)
{
    int index = findEntry(store, certificate);
    if (index < 0)
        throw CertificateNotFoundException(certificate.commonName());
    Secret secret(password);
    std::optional<Bytes> key = store.privateKey(secret.get(), index);
    if (!key)
        throw SerializationException("Erro pegando PrivateKey");
    std::string keyPem = pkcs8ToPem(*key);
    OPENSSL_cleanse(key->data(), key->size());
    struct Wipe {
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(&s[0], s.size()); }
    } wipe{keyPem};
    if (keyPem.empty())
        throw CertificateExtractionException("Impossível converter chave privada");
    std::string certPem = store.certChain(index)[0].pem();
    try {
        ArchiveRepository archive = ArchiveRepository::fromKeyTexts("", keyPem, L"", L"");
        archive.addCertificate(Certificate(withoutNewlineCr(certPem)));
        return archive;
    } catch (const SerializationException&) {
        throw RepositoryAccessException("Senha para certificado inválida");
    }
}

std::string newAlias()
{
    static boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

} // namespace

OrvalisRepository::OrvalisRepository() : impl_(std::make_shared<OrvalisRepositoryImpl>())
{
    initOpenSslOnce();
    impl_->keyStore = OrvalisRepositoryImpl::loadStore();
}

OrvalisRepository::OrvalisRepository(const OrvalisRepository& other) = default;
OrvalisRepository& OrvalisRepository::operator=(const OrvalisRepository& other) = default;
OrvalisRepository::~OrvalisRepository() = default;

Repository* OrvalisRepository::clone() const
{
    return new OrvalisRepository(*this);
}

bool OrvalisRepository::addCertificate(const Certificate& certificate)
{
    return joinIssuedCertificate(certificate, 1);
}

void OrvalisRepository::enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback)
{
    const JavaKeyStore& store = impl_->keyStore;
    for (int i = 0; i < store.numPrivateKeys(); ++i) {
        std::vector<JksCertificate> chain = store.certChain(i);
        if (chain.empty())
            continue;
        Certificate certificate = toCertificate(chain[0]);
        if (matchesCategoryMask(certificate, mask) && callback(certificate) == Then::Stop)
            return;
    }
}

KeyPair OrvalisRepository::generateKeyPair(const std::wstring& keyName, int keySize)
{
    ArchiveRepository archive(L"");
    KeyPair pair = archive.generateKeyPair(keyName, keySize);
    savePendingKeyPair(archive);
    return pair;
}

KeyReference OrvalisRepository::getPrivateKey(const Certificate& certificate)
{
    auto unlocked = impl_->unlockedEntries.find(certificate.fingerprint());
    if (unlocked != impl_->unlockedEntries.end())
        return unlocked->second.getPrivateKey(certificate);
    try {
        ArchiveRepository pending = loadPendingKeyPair(certificate.publicKey());
        return pending.getPrivateKey(certificate);
    } catch (const KeyPairFileNotFoundException& e) {
        throw SignatureException(e.what());
    }
}

Repository::Bytes OrvalisRepository::rawSignDigest(const char* digestName, const Bytes& digest, const KeyReference& key)
{
    ArchiveRepository archive(L"");
    return archive.rawSignDigest(digestName, digest, key);
}

Repository::Bytes OrvalisRepository::rawDecrypt(const Bytes& data, const KeyReference& key)
{
    ArchiveRepository archive(L"");
    return archive.rawDecrypt(data, key);
}

bool OrvalisRepository::joinIssuedCertificate(const Certificate& certificate, int requireCompleteChain)
{
    RsaPublicKey publicKey = certificate.publicKey();
    std::unique_ptr<ArchiveRepository> archive;
    try {
        archive = std::make_unique<ArchiveRepository>(loadPendingKeyPair(publicKey));
    } catch (const KeyPairFileNotFoundException&) {
        return false;
    }
    archive->addCertificate(certificate);
    auto password = impl_->pendingPasswords.find(certificate.fingerprint());
    if (password == impl_->pendingPasswords.end())
        throw RepositoryAccessException("Senha não digitada");
    addPkcs12Entry(*archive, password->second, requireCompleteChain);
    impl_->pendingPasswords.erase(password);
    // Only now that the vault holds the entry.
    deletePendingKeyPair(publicKey);
    return true;
}

void OrvalisRepository::unlockEntry(const Certificate& certificate, const std::wstring& password)
{
    try {
        ArchiveRepository archive = extractEntry(certificate, password);
        impl_->unlockedEntries.emplace(certificate.fingerprint(), archive);
    } catch (const CertificateNotFoundException&) {
        impl_->pendingPasswords.emplace(certificate.fingerprint(), password);
    }
}

void OrvalisRepository::addPkcs12Entry(ArchiveRepository& archive, const std::wstring& password,
                                       int requireCompleteChain)
{
    std::string keyPem = archive.privateKeyPem();
    struct Wipe {
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(&s[0], s.size()); }
    } wipe{keyPem};
    Certificate certificate = archive.certificate();

    std::optional<JksCertificate> entryCertificate = JksCertificate::fromPem(certificate.toPem());
    if (!entryCertificate)
        throw CertificateAdditionException("Impossível carregar certificado");
    std::optional<Bytes> key = pkcs8FromPem(keyPem);
    if (!key)
        throw CertificateAdditionException("Impossível carregar chave privada");
    struct WipeBytes {
        Bytes& b;
        ~WipeBytes() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipeKey{*key};

    std::string alias = newAlias();
    Secret secret(password);

    // Issuers: the ROOT and CA stores, and the CA certificates that came with the archive.
    std::vector<JksCertificate> candidates = storeIssuerCandidates();
    archive.enumerateCertificates(kAllMask, [&candidates](const Certificate& c) {
        if (auto jks = JksCertificate::fromPem(c.toPem()))
            candidates.push_back(std::move(*jks));
        return Then::Continue;
    });

    impl_->change([&](JavaKeyStore& store) {
        bool previous = store.requireCompleteChain();
        store.setRequireCompleteChain(requireCompleteChain != 0);
        bool added = store.addPrivateKey(*entryCertificate, *key, alias, secret.get(), candidates);
        store.setRequireCompleteChain(previous);
        if (!added)
            throw CertificateAdditionException("Impossível adicionar certificado no JKS");
        return true;
    });
    impl_->unlockedEntries.emplace(certificate.fingerprint(), archive);
}

ArchiveRepository OrvalisRepository::extractEntry(const Certificate& certificate, const std::wstring& password)
{
    return extractFrom(impl_->keyStore, certificate, password);
}

void OrvalisRepository::changeEntryPassword(const Certificate& certificate, const std::wstring& currentPassword,
                                            const std::wstring& newPassword)
{
    impl_->change([&](JavaKeyStore& store) {
        extractFrom(store, certificate, currentPassword);
        int index = findEntry(store, certificate);
        if (index < 0)
            throw CertificateNotFoundException(certificate.commonName());
        Secret current(currentPassword);
        Secret next(newPassword);
        if (!store.changePassword(index, current.get(), next.get()))
            throw PasswordChangeException(store.lastError());
        return true;
    });
}

bool OrvalisRepository::removeEntry(const Certificate& certificate)
{
    bool removed = false;
    impl_->change([&](JavaKeyStore& store) {
        int index = findEntry(store, certificate);
        if (index < 0)
            return false;
        removed = store.removePrivateKey(index);
        return true;
    });
    return removed;
}

void OrvalisRepository::save()
{
    VaultLock lock;
    OrvalisRepositoryImpl::saveStore(impl_->keyStore);
}

bool OrvalisRepository::entryCertificateMatches(const JksCertificate& entryCertificate, const Certificate& certificate)
{
    if (significantSerial(entryCertificate.serialNumberHex()) != significantSerial(certificate.serialNumber()))
        return false;
    return toCertificate(entryCertificate) == certificate;
}

} // namespace ext
} // namespace signer
} // namespace kestro
