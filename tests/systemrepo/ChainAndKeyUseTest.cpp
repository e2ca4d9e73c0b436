#include "signer/Exceptions.h"
#include "tests/systemrepo/SystemRepoFixture.h"

#include <algorithm>

using namespace systemrepo_test;
using kestro::signer::Certificate;
using kestro::signer::SystemRepository;
using kestro::signer::WindowsPrivateKeyRef;
using orvalis_test::runShell;

namespace {

class StoreChainTest : public SystemRepoTest {
protected:
    // Seeds the intermediates, the root (in "ROOT", in "CA" or nowhere) and the certificate in "MY".
    void seed(const orvalis_test::TestCert& leaf, const char* rootStore)
    {
        si::seedStore("CA", bytes(pki().intermediate.der()));
        si::seedStore("CA", bytes(pki().issuingCa.der()));
        if (rootStore)
            si::seedStore(rootStore, bytes(pki().root.der()));
        si::seedStore("MY", bytes(leaf.der()));
    }
    int opensslVerify(const orvalis_test::TestCert& leaf, const char* rootStore)
    {
        const bool trusted = rootStore && std::string(rootStore) == "ROOT";
        std::string untrusted = pki().intermediate.pem() + pki().issuingCa.pem();
        if (rootStore && !trusted)
            untrusted += pki().root.pem();
        return runShell("openssl verify -no-CApath -CAfile " + file("t.pem", trusted ? pki().root.pem() : "") +
                        " -untrusted " + file("u.pem", untrusted) + " " + file("leaf.pem", leaf.pem()))
            .exitCode;
    }
};

TEST_F(StoreChainTest, StatusesAgreeWithOpensslVerify)
{
    const struct {
        const char* name;
        const orvalis_test::TestCert& leaf;
        const char* rootStore;
        int status;
        std::size_t length;
    } cases[] = {
        {"complete", pki().person, "ROOT", 0, 4},
        {"missing root", pki().person, nullptr, 1, 3},
        {"expired", pki().expired, "ROOT", 2, 4},
        {"untrusted root", pki().person, "CA", 999, 4},
        {"expired and partial", pki().expired, nullptr, 999, 3},
    };
    for (const auto& c : cases) {
        si::reset();
        seed(c.leaf, c.rootStore);
        SystemRepository repo;
        const auto result = repo.getChain(certOf(c.leaf));
        EXPECT_EQ(result.status, c.status) << c.name;
        ASSERT_EQ(result.chain.size(), c.length) << c.name;
        EXPECT_EQ(result.chain.front(), certOf(c.leaf)) << c.name;
        if (c.length == 4) {
            EXPECT_EQ(result.chain.back(), certOf(pki().root)) << c.name;
        }
        EXPECT_EQ(opensslVerify(c.leaf, c.rootStore) == 0, c.status == 0) << c.name;
    }
}

TEST_F(StoreChainTest, IssuerInNoStoreIsAPartialChain)
{
    si::seedStore("MY", bytes(pki().person.der()));
    SystemRepository repo;
    const auto result = repo.getChain(certOf(pki().person));
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(result.chain.size(), 1u);
    EXPECT_EQ(result.chain.front(), certOf(pki().person));
}

TEST_F(StoreChainTest, RefusedChainIsStatus999)
{
    seed(pki().person, "ROOT");
    SystemRepository repo;
    si::failNext("CertGetCertificateChain", 0x80090020);
    const auto result = repo.getChain(certOf(pki().person));
    EXPECT_EQ(result.status, 999);
    EXPECT_TRUE(result.chain.empty());
    EXPECT_THROW(repo.getChain(certOf(pki().company)), kestro::signer::CertificateNotFoundException);
}

class StoreKeyUseTest : public SystemRepoTest {
protected:
    const orvalis_test::TestCert& holder() { return pki().person; }
    void seedKey(si::KeyKind kind)
    {
        si::SeedKey seed;
        seed.kind = kind;
        seed.container = "titular";
        seed.pkcs8 = bytes(holder().keyDer());
        si::seedStore("MY", bytes(holder().der()), "", seed);
    }
    std::string data = "conteúdo a assinar";
    Bytes dataBytes() const { return Bytes(data.begin(), data.end()); }
};

TEST_F(StoreKeyUseTest, CngKeySignsAndDecrypts)
{
    seedKey(si::KeyKind::Cng);
    SystemRepository repo;
    const Certificate cert = certOf(holder());
    EXPECT_TRUE(repo.hasPrivateKey(cert));
    for (const char* digest : {"SHA1", "SHA256", "SHA512"}) {
        const Bytes sig = repo.sign(dataBytes(), cert, digest);
        std::string flag = std::string("-") + digest;
        std::transform(flag.begin(), flag.end(), flag.begin(), ::tolower);
        EXPECT_TRUE(opensslVerifies(holder().testKey().publicPem(), data, sig, flag)) << digest;
    }
    auto enc = runShell("printf 'segredo compartilhado' | openssl pkeyutl -encrypt -certin -inkey " +
                        file("cert.pem", holder().pem()));
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    const Bytes plain = repo.decrypt(bytes(enc.out), cert);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "segredo compartilhado");
    Bytes broken = bytes(enc.out);
    broken[5] ^= 0x5A;
    try {
        repo.decrypt(broken, cert);
        ADD_FAILURE();
    } catch (const kestro::signer::DecryptionException& e) {
        EXPECT_EQ(std::string(e.what()), "Error at decrypting: Bad data. (NCryptDecrypt)");
    }
}

TEST_F(StoreKeyUseTest, CryptoApiKeySignsByteReversed)
{
    seedKey(si::KeyKind::CryptoApi);
    SystemRepository repo;
    const Certificate cert = certOf(holder());
    // CNG unavailable for this key: getPrivateKey falls back to CryptoAPI.
    si::failNext("CryptAcquireCertificatePrivateKey", 0x80090013);
    auto key = repo.getPrivateKey(cert);
    const auto* ref = static_cast<const WindowsPrivateKeyRef*>(key.get());
    EXPECT_EQ(ref->ncryptKey, 0u);
    EXPECT_NE(ref->cryptProv, 0u);
    EXPECT_EQ(ref->keySpec, AT_SIGNATURE);
    const Bytes sig = repo.rawSign(dataBytes(), key, "SHA256");
    EXPECT_TRUE(opensslVerifies(holder().testKey().publicPem(), data, sig));
    Bytes reversed(sig.rbegin(), sig.rend());
    EXPECT_FALSE(opensslVerifies(holder().testKey().publicPem(), data, reversed));

    // A CryptoAPI-only key cannot serve the CNG operations.
    si::failNext("CryptAcquireCertificatePrivateKey", 0x80090013);
    key = repo.getPrivateKey(cert);
    EXPECT_THROW(repo.rawSignDigest("SHA256", Bytes(32, 1), key), kestro::signer::SignatureException);
    EXPECT_THROW(repo.rawDecrypt(Bytes(256, 1), key), kestro::signer::DecryptionException);

    // An unknown hash name fails in CryptCreateHash, and the provider is still released.
    si::failNext("CryptAcquireCertificatePrivateKey", 0x80090013);
    try {
        repo.sign(dataBytes(), cert, "MD4");
        ADD_FAILURE();
    } catch (const kestro::signer::SignatureException& e) {
        EXPECT_EQ(std::string(e.what()), "Error at signing: Invalid algorithm specified. (CryptCreateHash)");
    }
    key.reset();
    EXPECT_EQ(si::liveHandles().providers, 0);
}

TEST_F(StoreKeyUseTest, MissingKeyIsNoKey)
{
    si::SeedKey link;
    link.kind = si::KeyKind::CryptoApi;
    link.container = "sumiu";
    si::seedStore("MY", bytes(holder().der()), "", link);
    si::seedStore("AddressBook", bytes(pki().company.der()));
    SystemRepository repo;
    EXPECT_FALSE(repo.hasPrivateKey(certOf(holder())));
    EXPECT_FALSE(repo.hasPrivateKey(certOf(pki().company)));
    try {
        repo.getPrivateKey(certOf(pki().company));
        ADD_FAILURE();
    } catch (const kestro::signer::CapiException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot find the certificate and private key for decryption. (CryptAcquireCertificatePrivateKey)");
    }
    EXPECT_THROW(repo.hasPrivateKey(certOf(pki().root)), kestro::signer::CertificateNotFoundException);
}

} // namespace
