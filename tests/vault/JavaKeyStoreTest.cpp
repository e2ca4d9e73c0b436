// The Java KeyStore layer against the JDK's keytool, both ways, and its own rules.
#include "signer/ext/JavaKeyStore.h"
#include "signer/ext/JksChain.h"
#include "tests/support/TestPki.h"
#include "tests/vault/VaultTestUtil.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kestro::signer::ext;
using namespace vault_test;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;

namespace {

const std::string kStorePassword = "sénha€1 loja";
const std::string kKeyPassword = "chäve-ñ12";

JksCertificate jks(const TestCert& c)
{
    return *JksCertificate::fromPem(c.pem());
}

std::vector<JksCertificate> jksList(const std::vector<TestCert>& certs)
{
    std::vector<JksCertificate> out;
    for (const TestCert& c : certs)
        out.push_back(jks(c));
    return out;
}

// root -> ca -> leaf, and an impostor CA with the same name as ca but another key.
struct SmallPki {
    TestCert root = CertSpec().commonName("Raiz Vault Teste").ca().selfSign();
    TestCert ca = CertSpec().commonName("AC Vault Teste").ca(0).issue(root);
    TestCert impostor = CertSpec().commonName("AC Vault Teste").ca(0).issue(root);
    TestCert leaf = CertSpec().commonName("FULANO VAULT").issue(ca);
};

const SmallPki& smallPki()
{
    static const SmallPki pki;
    return pki;
}

class JavaKeyStoreTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { ASSERT_TRUE(orvalis_test::installed("keytool", "default-jdk-headless")); }

    std::string keytoolStore()
    {
        std::string path = env.path("keytool.jks");
        std::string store = " -keystore " + shellQuoted(path) + " -storetype JKS -storepass " + shellQuoted(kStorePassword);
        auto gen = keytool("-genkeypair" + store + " -keypass " + shellQuoted(kKeyPassword) +
                           " -alias chave -dname CN=Keytool -keyalg RSA -keysize 2048 -validity 30");
        EXPECT_EQ(0, gen.exitCode) << gen.out;
        orvalis_test::writeFile(env.path("root.pem"), smallPki().root.pem());
        auto imp = keytool("-importcert -noprompt -alias raiz -file " + shellQuoted(env.path("root.pem")) + store);
        EXPECT_EQ(0, imp.exitCode) << imp.out;
        return path;
    }
};

TEST_F(JavaKeyStoreTest, KeytoolStoreLoadsUnlocksAndWritesBackByteForByte)
{
    Bytes original = toBytes(orvalis_test::readFile(keytoolStore()));
    Bytes withTrailer = original;
    for (int i = 0; i < 13; ++i)
        withTrailer.push_back(13);   // what the vault's cipher padding leaves behind

    JavaKeyStore ks;
    ASSERT_TRUE(ks.loadBinary(kStorePassword, withTrailer)) << ks.lastError();
    ASSERT_EQ(1, ks.numPrivateKeys());   // the trusted certificate is not a private-key entry
    std::vector<JksCertificate> chain = ks.certChain(0);
    ASSERT_EQ(1u, chain.size());

    std::optional<Bytes> key = ks.privateKey(kKeyPassword, 0);
    ASSERT_TRUE(key);
    EXPECT_TRUE(privateKeyMatches(chain[0], *key));
    EXPECT_FALSE(ks.privateKey("chave-n12", 0));
    EXPECT_FALSE(ks.lastError().empty());
    EXPECT_FALSE(ks.privateKey(kKeyPassword, 1));

    Bytes written;
    ASSERT_TRUE(ks.toBinary(kStorePassword, written));
    EXPECT_EQ(original, written);
}

TEST_F(JavaKeyStoreTest, WrongStorePasswordOrDamagedDataLeavesTheContent)
{
    Bytes original = toBytes(orvalis_test::readFile(keytoolStore()));
    JavaKeyStore ks;
    ASSERT_TRUE(ks.loadBinary(kStorePassword, original));

    EXPECT_FALSE(ks.loadBinary("senha1 loja", original));
    EXPECT_NE(std::string::npos, ks.lastError().find("password"));
    Bytes flipped = original;
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(ks.loadBinary(kStorePassword, flipped));
    Bytes cut(original.begin(), original.end() - 1);
    EXPECT_FALSE(ks.loadBinary(kStorePassword, cut));
    EXPECT_FALSE(ks.loadBinary(kStorePassword, Bytes{0xCE, 0xCE, 0xCE, 0xCE, 0, 0, 0, 2}));
    EXPECT_EQ(1, ks.numPrivateKeys());
}

TEST_F(JavaKeyStoreTest, OurStoreListsAndExportsWithKeytool)
{
    const SmallPki& pki = smallPki();
    JavaKeyStore ks;
    ks.setRequireCompleteChain(true);
    ASSERT_TRUE(ks.addPrivateKey(jks(pki.leaf), toBytes(pki.leaf.keyDer()), "3f2b8c1e-0000-4000-8000-00000000abcd",
                                 kKeyPassword, jksList({pki.root, pki.impostor, pki.ca})))
        << ks.lastError();
    Bytes image;
    ASSERT_TRUE(ks.toBinary(kStorePassword, image));
    for (int i = 0; i < 16; ++i)
        image.push_back(16);
    std::string path = env.path("ours.jks");
    orvalis_test::writeFile(path, toString(image));

    auto list = keytool("-list -v -keystore " + shellQuoted(path) + " -storetype JKS -storepass " + shellQuoted(kStorePassword));
    ASSERT_EQ(0, list.exitCode) << list.out;
    EXPECT_NE(std::string::npos, list.out.find("3f2b8c1e-0000-4000-8000-00000000abcd"));
    EXPECT_NE(std::string::npos, list.out.find("PrivateKeyEntry"));
    EXPECT_NE(std::string::npos, list.out.find("Certificate chain length: 3"));

    std::string p12 = env.path("export.p12");
    auto exp = keytool("-importkeystore -srckeystore " + shellQuoted(path) + " -srcstoretype JKS -srcstorepass " +
                       shellQuoted(kStorePassword) + " -srcalias 3f2b8c1e-0000-4000-8000-00000000abcd -srckeypass " +
                       shellQuoted(kKeyPassword) + " -destkeystore " + shellQuoted(p12) +
                       " -deststoretype PKCS12 -deststorepass exportpw -destkeypass exportpw");
    ASSERT_EQ(0, exp.exitCode) << exp.out;
    auto key = orvalis_test::runShell("openssl pkcs12 -in " + shellQuoted(p12) +
                                      " -passin pass:exportpw -nocerts -nodes | openssl pkey -pubout");
    ASSERT_EQ(0, key.exitCode) << key.err;
    EXPECT_EQ(pki.leaf.testKey().publicPem(), key.out);
    auto certs = orvalis_test::runShell("openssl pkcs12 -in " + shellQuoted(p12) + " -passin pass:exportpw -nokeys");
    EXPECT_NE(std::string::npos, certs.out.find("AC Vault Teste"));
    EXPECT_NE(std::string::npos, certs.out.find("Raiz Vault Teste"));
}

TEST_F(JavaKeyStoreTest, ChangePasswordRefusesEmptyAndWrongAndKeytoolSeesTheNewOne)
{
    std::string path = keytoolStore();
    JavaKeyStore ks;
    ASSERT_TRUE(ks.loadBinary(kStorePassword, toBytes(orvalis_test::readFile(path))));

    EXPECT_FALSE(ks.changePassword(0, kKeyPassword, ""));
    EXPECT_FALSE(ks.lastError().empty());
    EXPECT_FALSE(ks.changePassword(0, "errada", "nova-senha"));
    EXPECT_FALSE(ks.changePassword(3, kKeyPassword, "nova-senha"));
    ASSERT_TRUE(ks.privateKey(kKeyPassword, 0));

    ASSERT_TRUE(ks.changePassword(0, kKeyPassword, "nova-sênha")) << ks.lastError();
    EXPECT_FALSE(ks.privateKey(kKeyPassword, 0));
    ASSERT_TRUE(ks.privateKey("nova-sênha", 0));

    Bytes image;
    ASSERT_TRUE(ks.toBinary(kStorePassword, image));
    orvalis_test::writeFile(path, toString(image));
    auto exportWith = [&](const std::string& keyPassword) {
        return keytool("-importkeystore -noprompt -srckeystore " + shellQuoted(path) + " -srcstoretype JKS -srcstorepass " +
                       shellQuoted(kStorePassword) + " -srcalias chave -srckeypass " + shellQuoted(keyPassword) +
                       " -destkeystore " + shellQuoted(env.path("x.p12")) +
                       " -deststoretype PKCS12 -deststorepass exportpw -destkeypass exportpw");
    };
    EXPECT_NE(0, exportWith(kKeyPassword).exitCode);
    auto ok = exportWith("nova-sênha");
    EXPECT_EQ(0, ok.exitCode) << ok.out;
}

TEST_F(JavaKeyStoreTest, RemovalKeepsTrustedCertificateEntries)
{
    std::string path = keytoolStore();
    JavaKeyStore ks;
    ASSERT_TRUE(ks.loadBinary(kStorePassword, toBytes(orvalis_test::readFile(path))));
    EXPECT_FALSE(ks.removePrivateKey(1));
    ASSERT_TRUE(ks.removePrivateKey(0));
    EXPECT_EQ(0, ks.numPrivateKeys());
    Bytes image;
    ASSERT_TRUE(ks.toBinary(kStorePassword, image));
    orvalis_test::writeFile(path, toString(image));
    auto list = keytool("-list -keystore " + shellQuoted(path) + " -storetype JKS -storepass " + shellQuoted(kStorePassword));
    ASSERT_EQ(0, list.exitCode) << list.out;
    EXPECT_NE(std::string::npos, list.out.find("raiz"));
    EXPECT_NE(std::string::npos, list.out.find("trustedCertEntry"));
    EXPECT_EQ(std::string::npos, list.out.find("chave,"));
}

TEST_F(JavaKeyStoreTest, ChainCompletionChecksNamesAndSignaturesUpToARoot)
{
    const SmallPki& pki = smallPki();
    struct Case {
        const char* name;
        std::vector<TestCert> candidates;
        bool require;
        bool added;
        size_t chainLength;
    };
    const std::vector<Case> cases = {
        {"complete", {pki.root, pki.ca}, true, true, 3},
        {"impostor skipped", {pki.impostor, pki.root, pki.ca}, true, true, 3},
        {"only the impostor", {pki.impostor, pki.root}, true, false, 0},
        {"intermediate missing, required", {pki.root}, true, false, 0},
        {"intermediate missing, not required", {pki.root}, false, true, 1},
        {"root missing, not required", {pki.ca}, false, true, 2},
        {"root missing, required", {pki.ca}, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JavaKeyStore ks;
        ks.setRequireCompleteChain(c.require);
        bool added = ks.addPrivateKey(jks(pki.leaf), toBytes(pki.leaf.keyDer()), "a", "senha", jksList(c.candidates));
        ASSERT_EQ(c.added, added) << ks.lastError();
        if (!added) {
            EXPECT_EQ(0, ks.numPrivateKeys());
            continue;
        }
        std::vector<JksCertificate> chain = ks.certChain(0);
        ASSERT_EQ(c.chainLength, chain.size());
        EXPECT_EQ(jks(pki.leaf).encoded(), chain[0].encoded());
        if (c.chainLength > 1) {
            EXPECT_EQ(jks(pki.ca).encoded(), chain[1].encoded());
        }
    }

    JavaKeyStore selfSigned;
    selfSigned.setRequireCompleteChain(true);
    EXPECT_TRUE(selfSigned.addPrivateKey(jks(pki.root), toBytes(pki.root.keyDer()), "r", "senha", {}));
}

TEST_F(JavaKeyStoreTest, AddRefusesAForeignKeyAndADuplicateAlias)
{
    const SmallPki& pki = smallPki();
    JavaKeyStore ks;
    EXPECT_FALSE(ks.addPrivateKey(jks(pki.leaf), toBytes(pki.ca.keyDer()), "a", "senha", {}));
    EXPECT_FALSE(ks.addPrivateKey(jks(pki.leaf), toBytes("not a key"), "a", "senha", {}));
    ASSERT_TRUE(ks.addPrivateKey(jks(pki.leaf), toBytes(pki.leaf.keyDer()), "Alias", "senha", {}));
    EXPECT_FALSE(ks.addPrivateKey(jks(pki.leaf), toBytes(pki.leaf.keyDer()), "alias", "senha", {}));
    EXPECT_EQ(1, ks.numPrivateKeys());
}

TEST_F(JavaKeyStoreTest, SerialTextHasNoSignByte)
{
    TestCert c = CertSpec().commonName("SERIAL").serialHex("8f 01").issue(smallPki().ca);
    EXPECT_EQ("8F01", jks(c).serialNumberHex());   // encoded as 00 8f 01
    TestCert d = CertSpec().commonName("SERIAL").serialHex("0f 01").issue(smallPki().ca);
    EXPECT_EQ("0F01", jks(d).serialNumberHex());
}

} // namespace
