#include "signer/Exceptions.h"
#include "platform/Folders.h"
#include "signer/CertificateText.h"
#include "signer/OpenSslPtr.h"
#include "tests/systemrepo/SystemRepoFixture.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <sstream>

using namespace systemrepo_test;
using kestro::signer::ArchiveRepository;
using kestro::signer::Certificate;
using kestro::signer::KeyPair;
using kestro::signer::SystemRepository;
using kestro::signer::WindowsPrivateKeyRef;

namespace {

std::string publicPem(const kestro::signer::RsaPublicKey& key)
{
    kestro::signer::EvpKeyPtr pkey(kestro::signer::rsaPublicKeyToKey(key));
    kestro::signer::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), pkey.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// An end-entity certificate for `key`, issued by the test PKI's issuing CA.
Certificate issueFor(const kestro::signer::RsaPublicKey& key, const std::string& commonName)
{
    kestro::signer::EvpKeyPtr pkey(kestro::signer::rsaPublicKeyToKey(key));
    kestro::signer::X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 4242);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(x.get(), X509_get_subject_name(pki().issuingCa.x509()));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 30);
    X509_set_pubkey(x.get(), pkey.get());
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, pki().issuingCa.x509(), x.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x.get(), pki().issuingCa.key(), EVP_sha256());
    return Certificate(x.get());
}

std::string displayOf(const Certificate& c) { return kestro::signer::displayName(X509_get_subject_name(c.x509())); }

struct KeyLink {
    bool present = false;
    std::wstring container, provider;
    DWORD provType = 0, keySpec = 0;
};

// The key-provider link of a certificate in a store, read through the store interface.
KeyLink keyLinkOf(const wchar_t* store, const Certificate& c)
{
    KeyLink link;
    HCERTSTORE s = CertOpenSystemStoreW(0, store);
    PCCERT_CONTEXT ctx = nullptr;
    const Bytes der = c.toDer();
    while ((ctx = CertEnumCertificatesInStore(s, ctx)) != nullptr) {
        if (Bytes(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded) != der)
            continue;
        DWORD length = 0;
        if (CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length)) {
            std::vector<unsigned char> raw(length);
            CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, raw.data(), &length);
            const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
            link = KeyLink{true, info->pwszContainerName, info->pwszProvName, info->dwProvType, info->dwKeySpec};
        }
        CertFreeCertificateContext(ctx);
        break;
    }
    CertCloseStore(s, 0);
    return link;
}

bool inStore(const std::string& store, const Certificate& c)
{
    for (const Bytes& der : si::storeContents(store))
        if (der == c.toDer())
            return true;
    return false;
}

class StoreKeyPairTest : public SystemRepoTest {};

TEST_F(StoreKeyPairTest, GeneratedKeySignsAndJoinsItsCertificate)
{
    SystemRepository repo;
    KeyPair pair = repo.generateKeyPair(L"pedido-ção", 1024);  // the length is not used: always 2048 bits
    EXPECT_EQ(pair.publicKey.modulus.size(), 256u);
    const auto* ref = static_cast<const WindowsPrivateKeyRef*>(pair.privateKey.get());
    EXPECT_EQ(ref->ncryptKey, 0u);
    EXPECT_EQ(ref->keySpec, AT_SIGNATURE);
    EXPECT_TRUE(ref->mustFree);
    struct stat st{};
    ASSERT_EQ(::stat(si::keyFile(si::KeyKind::CryptoApi, "pedido-ção", AT_SIGNATURE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A request-like signature by the CryptoAPI key, checked by the openssl tool.
    const std::string tbs = "certification request info";
    const Bytes sig = repo.rawSign(Bytes(tbs.begin(), tbs.end()), pair.privateKey, "SHA256");
    EXPECT_TRUE(opensslVerifies(publicPem(pair.publicKey), tbs, sig));
    pair.privateKey.reset();
    EXPECT_EQ(si::liveHandles().providers, 0);

    const Certificate issued = issueFor(pair.publicKey, "José da Silva:12345678909");
    EXPECT_TRUE(repo.addCertificate(issued));
    EXPECT_TRUE(inStore("MY", issued));
    EXPECT_FALSE(inStore("AddressBook", issued));
    EXPECT_EQ(si::friendlyName("MY", issued.toDer()), "José da Silva:12345678909");
    const KeyLink link = keyLinkOf(L"MY", issued);
    ASSERT_TRUE(link.present);
    EXPECT_TRUE(repo.hasPrivateKey(issued));

    // The installed key signs through the certificate.
    const Bytes again = repo.sign(Bytes(tbs.begin(), tbs.end()), issued, "SHA256");
    EXPECT_TRUE(opensslVerifies(publicPem(pair.publicKey), tbs, again));

    // The pending key pair is gone: the same certificate now goes to "AddressBook", then is refused.
    EXPECT_TRUE(repo.addCertificate(issued));
    EXPECT_TRUE(inStore("AddressBook", issued));
    EXPECT_FALSE(repo.addCertificate(issued));
}

TEST_F(StoreKeyPairTest, ContainerKeyIsReplacedOnlyWhileNoCertificateUsesIt)
{
    const orvalis_test::TestKey known = orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048, "installed");
    si::SeedKey seed;
    seed.kind = si::KeyKind::CryptoApi;
    seed.container = "instalado";
    seed.pkcs8 = bytes(known.privateDer());
    si::seedKey(seed);
    const std::string keyFile = si::keyFile(si::KeyKind::CryptoApi, "instalado", AT_SIGNATURE);
    const std::string before = orvalis_test::readFile(keyFile);
    SystemRepository repo;
    // No certificate uses the key: the container gets a new one.
    const KeyPair pair = repo.generateKeyPair(L"instalado", 2048);
    const std::string replaced = orvalis_test::readFile(keyFile);
    EXPECT_NE(replaced, before);
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(replaced.data());
        kestro::signer::EvpKeyPtr stored(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(replaced.size())));
        ASSERT_TRUE(stored);
        kestro::signer::BioPtr bio(BIO_new(BIO_s_mem()));
        PEM_write_bio_PUBKEY(bio.get(), stored.get());
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &data);
        EXPECT_EQ(std::string(data, static_cast<std::size_t>(n)), publicPem(pair.publicKey));
    }
    // A certificate in any store that links to the container keeps its key, readable or damaged.
    const Certificate user = issueFor(pair.publicKey, "Usuário");
    si::SeedKey link = seed;
    link.pkcs8.clear();
    si::seedStore("AddressBook", user.toDer(), "", link);
    for (const std::string& content : {replaced, std::string("damaged")}) {
        orvalis_test::writeFile(keyFile, content);
        try {
            repo.generateKeyPair(L"instalado", 2048);
            ADD_FAILURE() << "generated over the key of an installed certificate";
        } catch (const kestro::signer::KeyPairGenerationException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error during key pair generation: The key container holds the key of an installed certificate");
        }
        EXPECT_EQ(orvalis_test::readFile(keyFile), content);
    }
    // A link to a CNG key of the same name is another key: it does not hold the container.
    si::seedStore("AddressBook", user.toDer());
    si::SeedKey cng;
    cng.kind = si::KeyKind::Cng;
    cng.container = "instalado";
    si::seedStore("MY", user.toDer(), "", cng);
    EXPECT_NO_THROW(repo.generateKeyPair(L"instalado", 2048));
    // An existing but empty container is used.
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"vazio", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    CryptReleaseContext(prov, 0);
    EXPECT_NO_THROW(repo.generateKeyPair(L"vazio", 2048));
    // A name with a zero inside would name another container: refused.
    try {
        repo.generateKeyPair(std::wstring(L"vazio\0outro", 11), 2048);
        ADD_FAILURE();
    } catch (const kestro::signer::KeyPairGenerationException& e) {
        EXPECT_EQ(std::string(e.what()), "Error during key pair generation: Invalid key container name");
    }
}

class StoreAdditionTest : public SystemRepoTest {};

TEST_F(StoreAdditionTest, RoutesByKindAndRefusesRepeats)
{
    SystemRepository repo;
    const struct {
        const orvalis_test::TestCert& cert;
        const char* store;
    } cases[] = {
        {pki().root, "ROOT"},
        {pki().rootV1, "ROOT"},
        {pki().intermediate, "CA"},
        {pki().issuingCa, "CA"},
        {pki().company, "AddressBook"},  // someone else's certificate, no pending key pair
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(repo.addCertificate(certOf(c.cert))) << c.store;
        EXPECT_TRUE(inStore(c.store, certOf(c.cert))) << c.store;
        EXPECT_FALSE(repo.addCertificate(certOf(c.cert))) << c.store;
    }
    EXPECT_EQ(si::storeContents("ROOT").size(), 2u);
    EXPECT_EQ(si::storeContents("CA").size(), 2u);
    EXPECT_EQ(si::storeContents("AddressBook").size(), 1u);
    EXPECT_TRUE(si::storeContents("MY").empty());
}

class StoreImportTest : public SystemRepoTest {
protected:
    ArchiveRepository archive()
    {
        std::istringstream in(pki().person.pkcs12("senha", orvalis_test::P12Style::Legacy, true));
        ArchiveRepository a(in, L"arquivo");
        a.login(L"senha");
        return a;
    }
};

TEST_F(StoreImportTest, KeyProviderLinksTheImportedContainer)
{
    SystemRepository repo;
    ArchiveRepository a = archive();
    repo.importArchive(a, true);
    const Certificate person = certOf(pki().person);
    EXPECT_TRUE(inStore("MY", person));
    for (const auto& issuer : pki().person.issuers())
        EXPECT_TRUE(inStore("MY", certOf(issuer)));  // the chain lands in "MY" too
    const KeyLink link = keyLinkOf(L"MY", person);
    ASSERT_TRUE(link.present);
    EXPECT_EQ(link.provider, L"Microsoft Enhanced RSA and AES Cryptographic Provider");
    EXPECT_EQ(link.provType, PROV_RSA_AES);
    EXPECT_EQ(link.keySpec, AT_KEYEXCHANGE);  // the key spec the import stored the key under
    EXPECT_FALSE(link.container.empty());  // the container the import filled, not the archive's empty name
    EXPECT_FALSE(keyLinkOf(L"MY", certOf(pki().issuingCa)).present);
    EXPECT_TRUE(repo.hasPrivateKey(person));
    EXPECT_FALSE(repo.hasPrivateKey(certOf(pki().issuingCa)));
    EXPECT_EQ(si::friendlyName("MY", person.toDer()), displayOf(person));

    const std::string data = "documento";
    const Bytes sig = repo.sign(Bytes(data.begin(), data.end()), person, "SHA256");
    EXPECT_TRUE(opensslVerifies(pki().person.testKey().publicPem(), data, sig));
}

TEST_F(StoreImportTest, WithoutKeyProviderTheImportLinkStays)
{
    SystemRepository repo;
    ArchiveRepository a = archive();
    repo.importArchive(a, false);
    const KeyLink link = keyLinkOf(L"MY", certOf(pki().person));
    ASSERT_TRUE(link.present);
    EXPECT_EQ(link.provType, PROV_RSA_FULL);
    EXPECT_TRUE(repo.hasPrivateKey(certOf(pki().person)));
}

TEST_F(StoreImportTest, NoKeyIsLeftWithoutItsCertificate)
{
    // A CryptoAPI container for the RSA key, a CNG key for the EC one.
    for (const orvalis_test::TestCert* owner : {&pki().person, &pki().ecLeaf}) {
        const Certificate certificate = certOf(*owner);
        const struct {
            const char* what;
            const char* failing;  // the call made to fail, or null
            bool alreadyInMy;     // the same certificate is in "MY" without a key: the add is refused
            bool keyKept;
        } cases[] = {
            {"store not opened", "CertOpenSystemStoreW", false, false},
            {"add refused", "CertAddCertificateContextToStore", false, false},
            {"already there", nullptr, true, false},
            {"friendly name after the add", "CertSetCertificateContextProperty", false, true},
        };
        for (const auto& c : cases) {
            si::reset();
            if (c.alreadyInMy)
                si::seedStore("MY", certificate.toDer());
            std::istringstream in(owner->pkcs12("senha"));
            ArchiveRepository a(in, L"arquivo");
            a.login(L"senha");
            SystemRepository repo;
            if (c.failing)
                si::failNext(c.failing, 5);
            const bool failed = [&] {
                try {
                    repo.importArchive(a, false);
                    return false;
                } catch (const kestro::signer::CertificateAdditionException&) {
                    return true;
                }
            }();
            EXPECT_EQ(failed, c.failing != nullptr) << c.what;
            EXPECT_EQ(si::keyContainerFiles().size(), c.keyKept ? 1u : 0u)
                << (owner == &pki().person ? "RSA: " : "EC: ") << c.what;
            if (inStore("MY", certificate)) {
                EXPECT_EQ(repo.hasPrivateKey(certificate), c.keyKept) << c.what;
            }
        }
    }
}

TEST_F(StoreImportTest, ArchiveWithoutCertificateFails)
{
    SystemRepository repo;
    ArchiveRepository keyOnly(std::shared_ptr<EVP_PKEY>(EVP_PKEY_dup(pki().person.key()), EVP_PKEY_free), L"c", L"n");
    EXPECT_ANY_THROW(repo.importArchive(keyOnly, true));
    EXPECT_TRUE(si::storeContents("MY").empty());
}

} // namespace

namespace {

class StoreSettingsTest : public SystemRepoTest {};

TEST_F(StoreSettingsTest, PasswordsComeFromTheSettingsFile)
{
    using kestro::signer::SystemRepositorySettings;
    const SystemRepositorySettings defaults = SystemRepositorySettings::load();
    EXPECT_EQ(defaults.joinPassword, L"qhvernok");
    EXPECT_EQ(defaults.importPassword, L"7391");
    EXPECT_EQ(SystemRepositorySettings::file(), env.path("config") + "/Orvaliser/system-repository");
    kplatform::makeFolders(env.path("config") + "/Orvaliser");
    orvalis_test::writeFile(SystemRepositorySettings::file(), "# comment\r\nimportPassword=senhaçã\r\nother=1\n");
    const SystemRepositorySettings read = SystemRepositorySettings::load();
    EXPECT_EQ(read.joinPassword, L"qhvernok");
    EXPECT_EQ(read.importPassword, L"senhaçã");

    // The import still works under the configured password.
    SystemRepository repo;
    std::istringstream in(pki().company.pkcs12("x"));
    ArchiveRepository archive(in, L"a");
    archive.login(L"x");
    repo.importArchive(archive, false);
    EXPECT_TRUE(repo.hasPrivateKey(certOf(pki().company)));
}

} // namespace
