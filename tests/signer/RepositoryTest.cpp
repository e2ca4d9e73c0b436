#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "signer/OpenSslSetup.h"
#include "signer/Repository.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestro::signer;
using orvalis_test::CertSpec;
using orvalis_test::KeyType;
using orvalis_test::TestCert;
using orvalis_test::TestKey;

namespace {

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

// A repository kind kept in memory: certificates in insertion order, keys by fingerprint.
class MemoryRepository : public Repository {
public:
    struct State {
        std::vector<Certificate> certificates;
        std::map<std::string, std::shared_ptr<EVP_PKEY>> keys;
        int visited = 0;                       // certificates handed to callbacks
        std::vector<Bytes> signedValues;       // what rawSignDigest was asked to sign
        std::vector<std::string> digestNames;
        std::string failSignDigest;            // when set, rawSignDigest throws SignatureException with it
    };

    MemoryRepository() : state_(std::make_shared<State>()) {}

    void add(const TestCert& c, bool withKey = false) {
        Certificate certificate(c.pem());
        state_->certificates.push_back(certificate);
        if (withKey) {
            EVP_PKEY_up_ref(c.key());
            state_->keys[certificate.fingerprint()] = std::shared_ptr<EVP_PKEY>(c.key(), EVP_PKEY_free);
        }
    }
    State& state() { return *state_; }

    Repository* clone() const override { return new MemoryRepository(*this); }

    bool addCertificate(const Certificate& certificate) override {
        state_->certificates.push_back(certificate);
        return true;
    }

    void enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback) override {
        for (const auto& certificate : state_->certificates) {
            if (!matchesCategoryMask(certificate, mask)) {
                continue;
            }
            ++state_->visited;
            if (callback(certificate) == Then::Stop) {
                return;
            }
        }
    }

    KeyPair generateKeyPair(const std::wstring&, int) override { throw KeyPairGenerationException("not here"); }

    KeyReference getPrivateKey(const Certificate& certificate) override {
        const auto found = state_->keys.find(certificate.fingerprint());
        if (found == state_->keys.end()) {
            throw CertificateNotFoundException("no key for " + certificate.fingerprint());
        }
        return found->second;
    }

    Bytes rawSignDigest(const char* digestName, const Bytes& digest, const KeyReference& key) override {
        state_->signedValues.push_back(digest);
        state_->digestNames.push_back(digestName);
        if (!state_->failSignDigest.empty()) {
            throw SignatureException(state_->failSignDigest);
        }
        auto* pkey = static_cast<EVP_PKEY*>(key.get());
        EvpKeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
            throw std::runtime_error("sign init failed");
        }
        if (*digestName != '\0' && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName)) != 1) {
            throw std::runtime_error("unknown digest");
        }
        size_t size = 0;
        EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size());
        Bytes signature(size);
        if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
            throw std::runtime_error("sign failed");
        }
        signature.resize(size);
        return signature;
    }

    Bytes rawDecrypt(const Bytes&, const KeyReference&) override { throw std::runtime_error("bad padding"); }

private:
    std::shared_ptr<State> state_;
};

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

std::vector<std::string> fingerprints(const std::list<Certificate>& chain) {
    std::vector<std::string> result;
    for (const auto& c : chain) {
        result.push_back(c.fingerprint());
    }
    return result;
}

std::vector<unsigned char> bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

} // namespace

TEST(RepositorySearch, PredicateSearchStopsAtTheFirstMatch) {
    MemoryRepository repo;
    repo.add(pki().root);
    repo.add(pki().person);
    repo.add(pki().company);
    repo.add(pki().serial16);
    const Certificate found = repo.findCertificate([](const Certificate& c) { return !c.isCa(); });
    EXPECT_EQ(found.fingerprint(), pki().person.sha1Hex());
    EXPECT_EQ(repo.state().visited, 2);
    EXPECT_EQ(messageOf([&] { repo.findCertificate([](const Certificate&) { return false; }); }),
              "Certificate not found: ");
}

TEST(RepositorySearch, ForEachVisitsEveryMatchingCertificate) {
    MemoryRepository repo;
    for (const auto& c : {pki().root, pki().intermediate, pki().issuingCa, pki().person, pki().company}) {
        repo.add(c);
    }
    int all = 0;
    repo.forEachCertificate(kAllMask, [&](const Certificate&) { ++all; });
    EXPECT_EQ(all, 5);
    int endEntities = 0;
    repo.forEachCertificate(kEndEntityMask, [&](const Certificate&) { ++endEntities; });
    EXPECT_EQ(endEntities, 2);
}

TEST(RepositorySearch, ByFingerprintIsExact) {
    MemoryRepository repo;
    repo.add(pki().person);
    const std::string fingerprint = pki().person.sha1Hex();
    EXPECT_EQ(repo.findByFingerprint(fingerprint).fingerprint(), fingerprint);
    std::string upper = fingerprint;
    for (auto& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    try {
        repo.findByFingerprint(upper);
        FAIL() << "found an upper-case fingerprint";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), "Certificate not found: Fingerprint: " + upper);
    }
}

TEST(RepositorySearch, ByIssuerAndSerialTellsSameSerialsApart) {
    MemoryRepository repo;
    repo.add(pki().sameSerialA);
    repo.add(pki().sameSerialB);
    const Certificate b(pki().sameSerialB.pem());
    EXPECT_EQ(repo.findByIssuerAndSerial(b.issuer(), "2a").fingerprint(), b.fingerprint());
    const Certificate a(pki().sameSerialA.pem());
    EXPECT_EQ(repo.findByIssuerAndSerial(a.issuer(), "2a").fingerprint(), a.fingerprint());
    EXPECT_EQ(messageOf([&] { repo.findByIssuerAndSerial(a.issuer(), "2b"); }),
              "Certificate not found: Issuer: " + a.issuer().toString() + ", Serial Number: 2b");
}

TEST(CategoryMask, EachBitSelectsItsCategory) {
    const struct {
        const char* name;
        const TestCert& cert;
        std::uint8_t matching;  // the single bits among 0x01..0x80 that select it
    } cases[] = {
        {"root", pki().root, 0x40},
        {"v1 root", pki().rootV1, 0x40},
        {"intermediate pathLen 1", pki().intermediate, 0x20},
        {"CA without pathLen", pki().caNoPathLen, 0x20},
        {"issuing CA pathLen 0", pki().issuingCa, 0x10},
        {"end entity", pki().person, 0x0F},
        {"EC end entity", pki().ecLeaf, 0x0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Certificate certificate(c.cert.pem());
        for (int bit = 1; bit <= 0x80; bit <<= 1) {
            EXPECT_EQ(matchesCategoryMask(certificate, static_cast<std::uint8_t>(bit)), (c.matching & bit) != 0) << bit;
        }
        EXPECT_TRUE(matchesCategoryMask(certificate, kAllMask));
        EXPECT_FALSE(matchesCategoryMask(certificate, 0));
    }
}

TEST(RepositoryIssuer, RootsAbsentIssuersAndImpostors) {
    MemoryRepository repo;
    repo.add(pki().root);
    EXPECT_EQ(messageOf([&] { repo.findIssuer(Certificate(pki().root.pem())); }),
              "Certificate not found: This Certificate is self-signed");
    EXPECT_EQ(messageOf([&] { repo.findIssuer(Certificate(pki().person.pem())); }),
              "Certificate not found: Issuer not found");

    // Two CAs with the same name: only the one whose key verifies the signature is the issuer.
    const auto twinA = CertSpec().commonName("AC Gemea").ca(0).key(TestKey::pooled(KeyType::Rsa2048, "twin-a")).issue(pki().root);
    const auto twinB = CertSpec().commonName("AC Gemea").ca(0).key(TestKey::pooled(KeyType::Rsa2048, "twin-b")).issue(pki().root);
    const auto leaf = CertSpec().commonName("Folha").issue(twinB);
    MemoryRepository twins;
    twins.add(twinA);
    twins.add(twinB);
    twins.add(leaf);
    EXPECT_EQ(twins.findIssuer(Certificate(leaf.pem())).fingerprint(), twinB.sha1Hex());
}

TEST(RepositoryIssuer, NonRsaCandidateFailsTheSearch) {
    const auto ecCa = CertSpec().commonName("AC EC").ca(0).keyType(KeyType::EcP256).issue(pki().root);
    const auto leaf = CertSpec().commonName("Folha EC").issue(ecCa);
    MemoryRepository repo;
    repo.add(ecCa);
    EXPECT_EQ(messageOf([&] { repo.findIssuer(Certificate(leaf.pem())); }), "Cannot get RSA key from private key");
}

TEST(RepositoryChain, StatusesOfCompleteAndBrokenChains) {
    MemoryRepository full;
    for (const auto& c : {pki().person, pki().root, pki().issuingCa, pki().intermediate}) {
        full.add(c);
    }
    auto result = full.getChain(Certificate(pki().person.pem()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fingerprints(result.chain), (std::vector<std::string>{pki().person.sha1Hex(), pki().issuingCa.sha1Hex(),
                                                                    pki().intermediate.sha1Hex(), pki().root.sha1Hex()}));

    MemoryRepository noRoot;
    noRoot.add(pki().issuingCa);
    result = noRoot.getChain(Certificate(pki().person.pem()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(fingerprints(result.chain), (std::vector<std::string>{pki().person.sha1Hex(), pki().issuingCa.sha1Hex()}));

    result = noRoot.getChain(Certificate(pki().root.pem()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.chain.size(), 1u);

    MemoryRepository v1;
    v1.add(pki().rootV1);
    result = v1.getChain(Certificate(pki().v1Leaf.pem()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.chain.size(), 2u);
}

TEST(RepositoryChain, CrossCertifiedAuthoritiesEndTheWalk) {
    const TestKey keyX = TestKey::pooled(KeyType::Rsa2048, "cross-x");
    const TestKey keyY = TestKey::pooled(KeyType::Rsa2048, "cross-y");
    const auto selfX = CertSpec().commonName("AC Cruzada X").ca().key(keyX).selfSign();
    const auto selfY = CertSpec().commonName("AC Cruzada Y").ca().key(keyY).selfSign();
    const auto xByY = CertSpec().commonName("AC Cruzada X").ca().key(keyX).issue(selfY);
    const auto yByX = CertSpec().commonName("AC Cruzada Y").ca().key(keyY).issue(selfX);
    const auto leaf = CertSpec().commonName("Folha Cruzada").issue(xByY);
    MemoryRepository repo;
    repo.add(xByY);
    repo.add(yByX);
    const auto result = repo.getChain(Certificate(leaf.pem()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(fingerprints(result.chain), (std::vector<std::string>{leaf.sha1Hex(), xByY.sha1Hex(), yByX.sha1Hex()}));
}

TEST(RepositorySigning, RawSignPassesTheDigestOrTheDataItself) {
    MemoryRepository repo;
    repo.add(pki().person, true);
    const Certificate person(pki().person.pem());
    const auto data = bytes("conteudo a assinar");
    const auto digest = digestByName(data.data(), data.size(), "SHA256");

    const auto signature = repo.sign(data, person, "SHA256");
    ASSERT_EQ(repo.state().signedValues.size(), 1u);
    EXPECT_EQ(repo.state().signedValues[0], digest);
    EXPECT_EQ(repo.state().digestNames[0], "SHA256");
    EXPECT_TRUE(verifyRsaSignature(person.publicKey(), signature, "SHA256", digest));

    const auto rawSignature = repo.sign(data, person, "");
    EXPECT_EQ(repo.state().signedValues[1], data);
    EXPECT_TRUE(verifyRsaSignature(person.publicKey(), rawSignature, "", data));

    const auto digestSignature = repo.signDigest(digest, person, "SHA256");
    EXPECT_EQ(repo.state().signedValues[2], digest);
    EXPECT_EQ(digestSignature, signature);
}

TEST(RepositorySigning, FailuresBecomeSignatureAndDecryptionExceptions) {
    MemoryRepository repo;
    repo.add(pki().person, true);
    const Certificate person(pki().person.pem());
    const Certificate company(pki().company.pem());
    const auto data = bytes("x");

    const std::string noKey = messageOf([&] { repo.sign(data, company, "SHA256"); });
    EXPECT_EQ(noKey, "Error at signing: Certificate not found: no key for " + company.fingerprint());
    EXPECT_EQ(messageOf([&] { repo.signDigest(data, company, "SHA1"); }), noKey);
    EXPECT_EQ(messageOf([&] { repo.sign(data, person, "SHA999"); }), "Error at signing: Invalid option for hash");

    repo.state().failSignDigest = "CKR_PIN_INCORRECT";
    EXPECT_EQ(messageOf([&] { repo.sign(data, person, "SHA256"); }), "Error at signing: CKR_PIN_INCORRECT");
    EXPECT_THROW(repo.signDigest(data, person, "SHA256"), SignatureException);

    EXPECT_EQ(messageOf([&] { repo.decrypt(data, person); }), "Error at decrypting: bad padding");
    EXPECT_EQ(messageOf([&] { repo.decrypt(data, company); }),
              "Error at decrypting: Certificate not found: no key for " + company.fingerprint());
}

TEST(RepositoryBase, LoginLogoutAndClonesShareTheImplementation) {
    MemoryRepository repo;
    repo.login(L"senha");
    repo.logout();
    std::unique_ptr<Repository> clone(repo.clone());
    EXPECT_TRUE(clone->addCertificate(Certificate(pki().person.pem())));
    EXPECT_EQ(repo.findByFingerprint(pki().person.sha1Hex()).fingerprint(), pki().person.sha1Hex());
}
