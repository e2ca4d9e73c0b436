// The key vault repository: entries, passwords, joins of issued certificates, and the file it keeps,
// checked against keytool and openssl.
#include "tests/support/TestEnv.h"
#include "platform/StandInHooks.h"
#include "signer/ArchiveRepository.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"
#include "signer/RsaPublicKey.h"
#include "signer/ext/JavaKeyStore.h"
#include "signer/ext/OrvalisRepository.h"
#include "signer/ext/PendingKeyPair.h"
#include "signer/ext/VaultStorage.h"
#include "tests/support/TestPki.h"
#include "tests/vault/VaultTestUtil.h"

#include <gtest/gtest.h>

#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>

using namespace kestro::signer;
using namespace kestro::signer::ext;
using namespace vault_test;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;

namespace {

const std::wstring kEntryPassword = L"s\u00eanha-da-entrada";
const std::string kEntryPasswordUtf8 = "sênha-da-entrada";

struct VaultPki {
    TestCert root = CertSpec().commonName("Raiz Cofre").ca().selfSign();
    TestCert ca = CertSpec().commonName("AC Cofre").ca(0).issue(root);
    TestCert person = CertSpec().commonName("FULANO DO COFRE:12345678909").serialHex("05").issue(ca);
    TestCert zeroSerial = CertSpec().commonName("SERIAL COM ZERO").serialHex("00 93 7a 01").issue(ca);
};

const VaultPki& vaultPki()
{
    static const VaultPki pki;
    return pki;
}

Certificate certificateOf(const TestCert& c)
{
    return Certificate(c.pem());
}

ArchiveRepository openedArchive(const TestCert& c, bool withChain = true)
{
    std::istringstream in(c.pkcs12("p12", orvalis_test::P12Style::Modern, withChain));
    ArchiveRepository archive(in, L"");
    archive.login(L"p12");
    return archive;
}

// A certificate for `subjectKey` issued by `issuer`.
Certificate issueFor(EVP_PKEY* subjectKey, const TestCert& issuer, long serial, const std::string& cn)
{
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x.get(), X509_get_subject_name(issuer.x509()));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 30);
    X509_set_pubkey(x.get(), subjectKey);
    EXPECT_GT(X509_sign(x.get(), issuer.key(), EVP_sha256()), 0);
    return Certificate(x.get());
}

std::shared_ptr<EVP_PKEY> keyOf(const ArchiveRepository& archive)
{
    std::vector<unsigned char> der = archive.privateKeyDer();
    const unsigned char* p = der.data();
    return std::shared_ptr<EVP_PKEY>(d2i_AutoPrivateKey(nullptr, &p, long(der.size())), EVP_PKEY_free);
}

std::vector<std::string> listedFingerprints(OrvalisRepository& vault, std::uint8_t mask = kAllMask)
{
    std::vector<std::string> out;
    vault.forEachCertificate(mask, [&out](const Certificate& c) { out.push_back(c.fingerprint()); });
    return out;
}

template <typename E, typename F>
std::string messageOf(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

class OrvalisRepositoryTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { initOpenSslOnce(); }

    // The vault's key store as plain JKS bytes (cipher padding included), decrypted by openssl.
    std::string decryptedVaultWithOpenssl()
    {
        std::string out = env.path("vault-plain.jks");
        auto r = orvalis_test::runShell("openssl enc -d -aes-128-cbc -nopad -K " + toHex(vaultKeyBytes()) + " -iv " +
                                        toHex(vaultInitVector) + " -in " + shellQuoted(vaultFilePath()) + " -out " +
                                        shellQuoted(out));
        EXPECT_EQ(0, r.exitCode) << r.err;
        return out;
    }

    JavaKeyStore storeOnDisk()
    {
        JavaKeyStore ks;
        EXPECT_TRUE(ks.loadBinary(vaultPassword(), toBytes(orvalis_test::readFile(decryptedVaultWithOpenssl()))))
            << ks.lastError();
        return ks;
    }
};

TEST_F(OrvalisRepositoryTest, NewMachineGivesAnEmptyVault)
{
    OrvalisRepository vault;
    int calls = 0;
    vault.enumerateCertificates(kAllMask, [&calls](const Certificate&) {
        ++calls;
        return Repository::Then::Continue;
    });
    EXPECT_EQ(0, calls);
    EXPECT_FALSE(orvalis_test::pathExists(vaultFilePath()));   // written at the first change only
    EXPECT_EQ(4u, vaultPiecePaths().size());
    for (const std::string& p : vaultPiecePaths())
        EXPECT_TRUE(orvalis_test::pathExists(p)) << p;
}

TEST_F(OrvalisRepositoryTest, ImportedEntryListsUnlocksAndSignsInANewProcess)
{
    const VaultPki& pki = vaultPki();
    {
        OrvalisRepository vault;
        ArchiveRepository archive = openedArchive(pki.person);
        vault.addPkcs12Entry(archive, kEntryPassword, 1);
        // Unlocked by the import itself.
        EXPECT_NO_THROW(vault.getPrivateKey(certificateOf(pki.person)));
    }
    OrvalisRepository vault;   // what a later request sees
    const Certificate person = certificateOf(pki.person);
    EXPECT_EQ(std::vector<std::string>{person.fingerprint()}, listedFingerprints(vault));
    EXPECT_EQ(std::vector<std::string>{person.fingerprint()}, listedFingerprints(vault, kEndEntityMask));
    int cas = 0;
    vault.forEachCertificate(kAllCaMask, [&cas](const Certificate&) { ++cas; });
    EXPECT_EQ(0, cas);

    EXPECT_EQ("Error at signing: Key Pair file not found: No such file or directory",
              messageOf<SignatureException>([&] { vault.getPrivateKey(person); }));
    EXPECT_EQ("Error while serializing: Erro pegando PrivateKey",
              messageOf<SerializationException>([&] { vault.unlockEntry(person, L"senha-da-entrada"); }));
    vault.unlockEntry(person, kEntryPassword);

    Repository::Bytes digest(32, 0x5A);
    Repository::Bytes signature = vault.signDigest(digest, person, "SHA256");
    EXPECT_TRUE(verifyRsaSignature(person.publicKey(), signature, "SHA256", digest));

    ArchiveRepository extracted = vault.extractEntry(person, kEntryPassword);
    EXPECT_EQ(person, extracted.certificate());
    int inArchive = 0;
    extracted.forEachCertificate(kAllMask, [&inArchive](const Certificate&) { ++inArchive; });
    EXPECT_EQ(1, inArchive);   // the entry's own certificate, not its chain
}

TEST_F(OrvalisRepositoryTest, ClonesShareUnlockedEntries)
{
    const Certificate person = certificateOf(vaultPki().person);
    {
        OrvalisRepository vault;
        ArchiveRepository archive = openedArchive(vaultPki().person);
        vault.addPkcs12Entry(archive, kEntryPassword, 0);
    }
    OrvalisRepository vault;
    std::unique_ptr<Repository> clone(vault.clone());
    vault.unlockEntry(person, kEntryPassword);
    EXPECT_NO_THROW(clone->getPrivateKey(person));
}

TEST_F(OrvalisRepositoryTest, VaultFileListsAndExportsWithKeytool)
{
    const VaultPki& pki = vaultPki();
    {
        OrvalisRepository vault;
        ArchiveRepository archive = openedArchive(pki.person);
        vault.addPkcs12Entry(archive, kEntryPassword, 1);
    }
    const std::string plain = decryptedVaultWithOpenssl();
    auto list = keytool("-list -v -storetype JKS -keystore " + shellQuoted(plain) + " -storepass " +
                        shellQuoted(vaultPassword()));
    ASSERT_EQ(0, list.exitCode) << list.out;
    EXPECT_NE(std::string::npos, list.out.find("Your keystore contains 1 entry"));
    EXPECT_NE(std::string::npos, list.out.find("Certificate chain length: 3"));
    std::string::size_type at = list.out.find("Alias name: ");
    ASSERT_NE(std::string::npos, at);
    std::string alias = list.out.substr(at + 12, 36);
    EXPECT_EQ(4u, std::count(alias.begin(), alias.end(), '-'));
    EXPECT_EQ('4', alias[14]);   // a version-4 UUID

    const std::string p12 = env.path("exported.p12");
    auto exp = keytool("-importkeystore -srcstoretype JKS -srckeystore " + shellQuoted(plain) + " -srcstorepass " +
                       shellQuoted(vaultPassword()) + " -srcalias " + alias + " -srckeypass " +
                       shellQuoted(kEntryPasswordUtf8) + " -destkeystore " + shellQuoted(p12) +
                       " -deststoretype PKCS12 -deststorepass exportpw -destkeypass exportpw");
    ASSERT_EQ(0, exp.exitCode) << exp.out;
    auto pub = orvalis_test::runShell("openssl pkcs12 -in " + shellQuoted(p12) +
                                      " -passin pass:exportpw -nocerts -nodes | openssl pkey -pubout");
    EXPECT_EQ(pki.person.testKey().publicPem(), pub.out);
}

TEST_F(OrvalisRepositoryTest, KeytoolStoreUnderTheVaultKeyOpensAndUnlocks)
{
    const VaultPki& pki = vaultPki();
    const std::string p12 = env.path("person.p12");
    orvalis_test::writeFile(p12, pki.person.pkcs12("p12", orvalis_test::P12Style::Modern, true, "pessoa"));
    const std::string jks = env.path("keytool.jks");
    auto made = keytool("-importkeystore -srcstoretype PKCS12 -srckeystore " + shellQuoted(p12) +
                        " -srcstorepass p12 -srcalias pessoa -srckeypass p12 -destkeystore " + shellQuoted(jks) +
                        " -deststoretype JKS -deststorepass " + shellQuoted(vaultPassword()) + " -destkeypass " +
                        shellQuoted(kEntryPasswordUtf8) + " -noprompt");
    ASSERT_EQ(0, made.exitCode) << made.out;
    auto enc = orvalis_test::runShell("openssl enc -aes-128-cbc -K " + toHex(vaultKeyBytes()) + " -iv " +
                                      toHex(vaultInitVector) + " -in " + shellQuoted(jks) + " -out " +
                                      shellQuoted(vaultFilePath()));
    ASSERT_EQ(0, enc.exitCode) << enc.err;

    OrvalisRepository vault;
    const Certificate person = certificateOf(pki.person);
    EXPECT_EQ(std::vector<std::string>{person.fingerprint()}, listedFingerprints(vault));
    vault.unlockEntry(person, kEntryPassword);
    EXPECT_NO_THROW(vault.getPrivateKey(person));
}

TEST_F(OrvalisRepositoryTest, VaultUnderAnotherKeyIsRefused)
{
    {
        OrvalisRepository vault;
        ArchiveRepository archive = openedArchive(vaultPki().person);
        vault.addPkcs12Entry(archive, kEntryPassword, 0);
    }
    const std::string before = orvalis_test::readFile(vaultFilePath());
    encryptVaultFile(randomKeyBytes(), vaultFilePath(), toBytes("FEEDFEED and more"));
    EXPECT_THROW(OrvalisRepository(), BaseException);
    orvalis_test::writeFile(vaultFilePath(), before);
    EXPECT_NO_THROW(OrvalisRepository());
}

TEST_F(OrvalisRepositoryTest, RemovingAnAbsentEntryLeavesTheFileAlone)
{
    const VaultPki& pki = vaultPki();
    OrvalisRepository vault;
    ArchiveRepository archive = openedArchive(pki.person);
    vault.addPkcs12Entry(archive, kEntryPassword, 0);

    struct stat before {};
    ASSERT_EQ(0, ::stat(vaultFilePath().c_str(), &before));
    const std::string bytes = orvalis_test::readFile(vaultFilePath());
    EXPECT_FALSE(vault.removeEntry(certificateOf(pki.zeroSerial)));
    struct stat after {};
    ASSERT_EQ(0, ::stat(vaultFilePath().c_str(), &after));
    EXPECT_EQ(bytes, orvalis_test::readFile(vaultFilePath()));
    EXPECT_EQ(before.st_ino, after.st_ino);   // not even rewritten with the same bytes

    EXPECT_TRUE(vault.removeEntry(certificateOf(pki.person)));
    EXPECT_TRUE(listedFingerprints(vault).empty());
    OrvalisRepository later;
    EXPECT_TRUE(listedFingerprints(later).empty());
}

TEST_F(OrvalisRepositoryTest, PasswordChangeFailsBeforeChangingAnything)
{
    const VaultPki& pki = vaultPki();
    const Certificate person = certificateOf(pki.person);
    {
        OrvalisRepository vault;
        ArchiveRepository archive = openedArchive(pki.person);
        vault.addPkcs12Entry(archive, kEntryPassword, 0);
    }
    const std::string bytes = orvalis_test::readFile(vaultFilePath());
    OrvalisRepository vault;
    EXPECT_EQ("Error while serializing: Erro pegando PrivateKey",
              messageOf<SerializationException>([&] { vault.changeEntryPassword(person, L"errada", L"nova"); }));
    EXPECT_EQ(0u, messageOf<PasswordChangeException>([&] { vault.changeEntryPassword(person, kEntryPassword, L""); })
                      .find("Password change problem: "));
    EXPECT_EQ("Certificate not found: SERIAL COM ZERO",
              messageOf<CertificateNotFoundException>(
                  [&] { vault.changeEntryPassword(certificateOf(pki.zeroSerial), kEntryPassword, L"nova"); }));
    EXPECT_EQ(bytes, orvalis_test::readFile(vaultFilePath()));

    vault.changeEntryPassword(person, kEntryPassword, L"nova-s\u00eanha");
    OrvalisRepository later;
    EXPECT_THROW(later.unlockEntry(person, kEntryPassword), SerializationException);
    EXPECT_NO_THROW(later.unlockEntry(person, L"nova-s\u00eanha"));
}

TEST_F(OrvalisRepositoryTest, LeadingZeroSerialMatchesItsEntry)
{
    const VaultPki& pki = vaultPki();
    const Certificate zero = certificateOf(pki.zeroSerial);
    {
        OrvalisRepository vault;
        ArchiveRepository archive = openedArchive(pki.zeroSerial);
        vault.addPkcs12Entry(archive, kEntryPassword, 1);
    }
    JavaKeyStore onDisk = storeOnDisk();
    ASSERT_EQ(1, onDisk.numPrivateKeys());
    EXPECT_EQ("937A01", onDisk.certChain(0)[0].serialNumberHex());
    EXPECT_TRUE(OrvalisRepository::entryCertificateMatches(onDisk.certChain(0)[0], zero));
    EXPECT_FALSE(OrvalisRepository::entryCertificateMatches(onDisk.certChain(0)[0], certificateOf(pki.person)));

    OrvalisRepository vault;
    vault.unlockEntry(zero, kEntryPassword);
    EXPECT_NO_THROW(vault.getPrivateKey(zero));
    EXPECT_TRUE(vault.removeEntry(zero));
}

TEST_F(OrvalisRepositoryTest, TwoEntriesForOneCertificateActOnTheFirst)
{
    const VaultPki& pki = vaultPki();
    const Certificate person = certificateOf(pki.person);
    {
        OrvalisRepository vault;
        ArchiveRepository first = openedArchive(pki.person);
        vault.addPkcs12Entry(first, L"primeira", 0);
        ArchiveRepository second = openedArchive(pki.person);
        vault.addPkcs12Entry(second, L"segunda", 0);
    }
    OrvalisRepository vault;
    EXPECT_EQ(2u, listedFingerprints(vault).size());
    EXPECT_THROW(vault.extractEntry(person, L"segunda"), SerializationException);
    EXPECT_NO_THROW(vault.extractEntry(person, L"primeira"));
    EXPECT_TRUE(vault.removeEntry(person));
    EXPECT_NO_THROW(vault.extractEntry(person, L"segunda"));
}

class JoinTest : public OrvalisRepositoryTest {
protected:
    // A pending key pair made by the vault, and the certificate the CA issues for it.
    Certificate requestAndIssue(OrvalisRepository& vault, long serial)
    {
        KeyPair pair = vault.generateKeyPair(L"pedido", 2048);
        ArchiveRepository pending = loadPendingKeyPair(pair.publicKey);
        return issueFor(keyOf(pending).get(), vaultPki().ca, serial, "EMITIDO " + std::to_string(serial));
    }

    void seedStores()
    {
        kplatform::standin::seedStore("ROOT", toBytes(vaultPki().root.der()));
        kplatform::standin::seedStore("CA", toBytes(vaultPki().ca.der()));
    }
};

TEST_F(JoinTest, JoinNeedsAPendingKeyPairAndAPassword)
{
    OrvalisRepository vault;
    EXPECT_FALSE(vault.joinIssuedCertificate(certificateOf(vaultPki().person), 1));

    Certificate issued = requestAndIssue(vault, 0x8f01);
    const std::string pendingPath = pendingKeyPairPath(issued.publicKey());
    EXPECT_TRUE(orvalis_test::pathExists(pendingPath));
    EXPECT_EQ("Error while doing login at repository: Senha não digitada",
              messageOf<RepositoryAccessException>([&] { vault.joinIssuedCertificate(issued, 1); }));
    // Before the join the pending key is there, but not for signing.
    EXPECT_EQ("Error at signing: Certificate not present",
              messageOf<SignatureException>([&] { vault.getPrivateKey(issued); }));
    EXPECT_TRUE(orvalis_test::pathExists(pendingPath));
    EXPECT_FALSE(orvalis_test::pathExists(vaultFilePath()));
}

TEST_F(JoinTest, RequiredChainComesFromTheStoresAndEveryLinkIsVerified)
{
    OrvalisRepository vault;
    Certificate issued = requestAndIssue(vault, 0x8f01);   // serial encoded with a leading zero byte
    const std::string pendingPath = pendingKeyPairPath(issued.publicKey());
    vault.unlockEntry(issued, kEntryPassword);   // not in the vault yet: kept for the join

    // No issuer anywhere: refused, nothing written, the pending key pair kept.
    EXPECT_EQ("Error at adding certificate: Impossível adicionar certificado no JKS",
              messageOf<CertificateAdditionException>([&] { vault.addCertificate(issued); }));
    EXPECT_TRUE(orvalis_test::pathExists(pendingPath));
    EXPECT_FALSE(orvalis_test::pathExists(vaultFilePath()));

    // An impostor with the CA's name in the CA store does not complete the chain.
    TestCert impostor = CertSpec().commonName("AC Cofre").ca(0).issue(vaultPki().root);
    kplatform::standin::seedStore("ROOT", toBytes(vaultPki().root.der()));
    kplatform::standin::seedStore("CA", toBytes(impostor.der()));
    EXPECT_THROW(vault.joinIssuedCertificate(issued, 1), CertificateAdditionException);
    EXPECT_TRUE(orvalis_test::pathExists(pendingPath));

    kplatform::standin::seedStore("CA", toBytes(vaultPki().ca.der()));
    EXPECT_TRUE(vault.joinIssuedCertificate(issued, 1));
    EXPECT_FALSE(orvalis_test::pathExists(pendingPath));
    EXPECT_NO_THROW(vault.getPrivateKey(issued));

    JavaKeyStore onDisk = storeOnDisk();
    ASSERT_EQ(1, onDisk.numPrivateKeys());
    std::vector<JksCertificate> chain = onDisk.certChain(0);
    ASSERT_EQ(3u, chain.size());
    EXPECT_EQ(toBytes(vaultPki().ca.der()), chain[1].encoded());
    EXPECT_EQ(toBytes(vaultPki().root.der()), chain[2].encoded());

    OrvalisRepository later;
    later.unlockEntry(issued, kEntryPassword);
    EXPECT_NO_THROW(later.getPrivateKey(issued));
}

TEST_F(JoinTest, ChainFromTheArchiveAndOptionalCompletion)
{
    const VaultPki& pki = vaultPki();
    OrvalisRepository vault;
    // The PKCS#12's own CA certificates complete the chain without the stores.
    ArchiveRepository withChain = openedArchive(pki.person, true);
    EXPECT_NO_THROW(vault.addPkcs12Entry(withChain, kEntryPassword, 1));
    ArchiveRepository alone = openedArchive(pki.zeroSerial, false);
    EXPECT_THROW(vault.addPkcs12Entry(alone, kEntryPassword, 1), CertificateAdditionException);
    // Not required: the entry goes in with the chain as far as it is found.
    EXPECT_NO_THROW(vault.addPkcs12Entry(alone, kEntryPassword, 0));

    Certificate issued = requestAndIssue(vault, 77);
    vault.unlockEntry(issued, kEntryPassword);
    EXPECT_TRUE(vault.joinIssuedCertificate(issued, 0));

    JavaKeyStore onDisk = storeOnDisk();
    ASSERT_EQ(3, onDisk.numPrivateKeys());
    EXPECT_EQ(3u, onDisk.certChain(0).size());
    EXPECT_EQ(1u, onDisk.certChain(1).size());
    EXPECT_EQ(1u, onDisk.certChain(2).size());
}

TEST_F(JoinTest, SavedVaultFileIsPrivate)
{
    seedStores();
    OrvalisRepository vault;
    Certificate issued = requestAndIssue(vault, 12);
    vault.unlockEntry(issued, kEntryPassword);
    ASSERT_TRUE(vault.addCertificate(issued));
    struct stat st {};
    ASSERT_EQ(0, ::stat(vaultFilePath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat((env.home() + "/.Orvalis").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
}

} // namespace
