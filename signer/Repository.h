#pragma once
// The interface of a certificate and key store. Each kind implements the primitives (enumerate,
// add, generate a key pair, find a private key, sign a digest, decrypt); searches, issuer and chain
// lookup, requests and data signing are built here on top of them.
#include "signer/Certificate.h"
#include "signer/DistinguishedName.h"
#include "signer/RequestEntries.h"
#include "signer/RsaPublicKey.h"

#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace kestro {
namespace signer {

// A kind's private-key reference; only the kind that made it interprets it.
using KeyReference = std::shared_ptr<void>;

struct KeyPair {
    RsaPublicKey publicKey;
    KeyReference privateKey;
};

// Category mask bits of the enumerations.
constexpr std::uint8_t kEndEntityMask = 0x0F;   // any of 0x01, 0x02, 0x04, 0x08: not a CA
constexpr std::uint8_t kLastCaMask = 0x10;
constexpr std::uint8_t kIntermediateCaMask = 0x20;
constexpr std::uint8_t kRootMask = 0x40;
constexpr std::uint8_t kAllCaMask = 0xF0;
constexpr std::uint8_t kAllMask = 0xFF;

// Whether a certificate falls into at least one category the mask selects.
bool matchesCategoryMask(const Certificate& certificate, std::uint8_t mask);

class Repository {
public:
    enum class Then { Continue = 0, Stop = 1 };

    // status 0: ends at a root; 1: the issuer of the last certificate was not found.
    struct ChainResult {
        int status = 0;
        std::list<Certificate> chain;
    };

    using Bytes = std::vector<unsigned char>;

    virtual ~Repository();

    // A new object of the same kind sharing this one's implementation object; owned by the caller.
    virtual Repository* clone() const = 0;

    virtual void login(const std::wstring& password);
    virtual void logout();

    virtual void forEachCertificate(std::uint8_t mask, const std::function<void(const Certificate&)>& function);
    virtual Certificate findByFingerprint(const std::string& fingerprint);
    virtual Certificate findByIssuerAndSerial(const DistinguishedName& issuer, const std::string& serialNumber);
    virtual Certificate findIssuer(const Certificate& certificate);
    virtual ChainResult getChain(const Certificate& certificate);

    virtual std::shared_ptr<X509_REQ> createCertificateRequest(const std::wstring& keyName,
                                                               const std::vector<SubjectEntry>& subject,
                                                               const std::vector<SanEntry>& subjectAltNames,
                                                               int keySize);
    virtual std::shared_ptr<X509_REQ> createDefaultCertificateRequest(const std::wstring& keyName, int keySize);

    virtual bool addCertificate(const Certificate& certificate) = 0;

    virtual Bytes sign(const Bytes& data, const Certificate& certificate, const char* digestName);
    virtual Bytes signDigest(const Bytes& digest, const Certificate& certificate, const char* digestName);
    virtual Bytes decrypt(const Bytes& data, const Certificate& certificate);

    virtual void enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback) = 0;
    virtual Certificate findCertificate(const std::function<bool(const Certificate&)>& predicate);

    virtual KeyPair generateKeyPair(const std::wstring& keyName, int keySize) = 0;
    virtual KeyReference getPrivateKey(const Certificate& certificate) = 0;

    virtual Bytes rawSign(const Bytes& data, const KeyReference& key, const char* digestName);
    virtual Bytes rawSignDigest(const char* digestName, const Bytes& digest, const KeyReference& key) = 0;
    virtual Bytes rawDecrypt(const Bytes& data, const KeyReference& key) = 0;

protected:
    Repository() = default;
    Repository(const Repository&) = default;
    Repository& operator=(const Repository&) = default;
};

} // namespace signer
} // namespace kestro
