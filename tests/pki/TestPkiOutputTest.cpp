// The file forms of the test PKI (PKCS#12, MSBLOB, make-test-pki) and the key pool.
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <stdexcept>

using namespace orvalis_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kPass = "senha-de-teste";

class PkiOutputTest : public TempEnvTest {
protected:
    const StandardPki& pki = standardPki();

    std::string put(const std::string& name, const std::string& bytes)
    {
        std::string p = env.path(name);
        writeFile(p, bytes);
        return p;
    }
    ProcessResult pkcs12(const std::string& file, const std::string& options, const std::string& pass = kPass)
    {
        return runShell("openssl pkcs12 -in '" + file + "' -passin 'pass:" + pass + "' " + options + " 2>&1");
    }
};

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

unsigned le32(const std::string& b, size_t at)
{
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<unsigned>(static_cast<unsigned char>(b[at + 3])) << 24;
}

} // namespace

TEST_F(PkiOutputTest, ModernPkcs12OpensWithoutLegacyProvider)
{
    std::string file = put("modern.p12", pki.person.pkcs12(kPass, P12Style::Modern, false, "pessoa"));
    ProcessResult info = pkcs12(file, "-info -noout");
    EXPECT_EQ(info.exitCode, 0) << info.out;
    EXPECT_THAT(info.out, HasSubstr("PBES2, PBKDF2, AES-256-CBC"));
    EXPECT_THAT(info.out, HasSubstr("MAC: sha256"));
    EXPECT_THAT(info.out, Not(HasSubstr("RC2")));

    ProcessResult all = pkcs12(file, "-nodes");
    EXPECT_EQ(all.exitCode, 0) << all.out;
    EXPECT_EQ(count(all.out, "BEGIN CERTIFICATE"), 1u);
    EXPECT_THAT(all.out, HasSubstr("friendlyName: pessoa"));
    EXPECT_THAT(all.out, HasSubstr(pki.person.pem()));
    std::string key = runShell("openssl pkey -pubout -in '" + put("key.pem", all.out) + "'").out;
    EXPECT_EQ(key, pki.person.testKey().publicPem());
}

TEST_F(PkiOutputTest, LegacyPkcs12OpensOnlyWithLegacy)
{
    std::string file = put("legacy.p12", pki.person.pkcs12(kPass, P12Style::Legacy, true));
    ProcessResult plain = pkcs12(file, "-noout");
    EXPECT_NE(plain.exitCode, 0) << plain.out;
    EXPECT_THAT(plain.out, HasSubstr("RC2-40-CBC"));

    ProcessResult info = pkcs12(file, "-legacy -info -noout");
    EXPECT_EQ(info.exitCode, 0) << info.out;
    EXPECT_THAT(info.out, HasSubstr("pbeWithSHA1And40BitRC2-CBC"));
    EXPECT_THAT(info.out, HasSubstr("pbeWithSHA1And3-KeyTripleDES-CBC"));
    EXPECT_THAT(info.out, HasSubstr("MAC: sha1"));

    // With the chain: the end entity, issuing CA, intermediate and root.
    ProcessResult certs = pkcs12(file, "-legacy -nokeys");
    EXPECT_EQ(certs.exitCode, 0) << certs.out;
    EXPECT_EQ(count(certs.out, "BEGIN CERTIFICATE"), 4u);
    for (const TestCert& c : pki.person.issuers())
        EXPECT_THAT(certs.out, HasSubstr(c.pem()));
}

TEST_F(PkiOutputTest, Pkcs12RefusesAWrongPasswordAndCarriesEcKeys)
{
    for (P12Style style : {P12Style::Modern, P12Style::Legacy}) {
        std::string file = put("p.p12", pki.ecLeaf.pkcs12(kPass, style));
        ProcessResult wrong = pkcs12(file, "-legacy -noout", "outra");
        EXPECT_NE(wrong.exitCode, 0);
        EXPECT_THAT(wrong.out, HasSubstr("verify error"));
        ProcessResult keys = pkcs12(file, "-legacy -nocerts -nodes");
        EXPECT_EQ(keys.exitCode, 0) << keys.out;
        EXPECT_EQ(runShell("openssl pkey -pubout -in '" + put("ec.pem", keys.out) + "'").out,
                  pki.ecLeaf.testKey().publicPem());
    }
}

TEST_F(PkiOutputTest, MsblobMatchesOpensslAndReadsBack)
{
    for (const TestCert* c : {&pki.person, &pki.rsa1024Leaf}) {
        const TestKey& key = c->testKey();
        std::string keyFile = put("rsa.pem", key.privatePem());
        std::string blob = key.msblob();
        std::string publicBlob = key.msblobPublic();
        // Byte for byte what `openssl rsa -outform MSBLOB` writes.
        EXPECT_EQ(runShell("openssl rsa -in '" + keyFile + "' -outform MSBLOB").out, blob);
        EXPECT_EQ(runShell("openssl rsa -in '" + keyFile + "' -pubout -outform MSBLOB").out, publicBlob);

        ASSERT_GE(blob.size(), 20u);
        EXPECT_EQ(blob[0], 0x07);                  // PRIVATEKEYBLOB
        EXPECT_EQ(blob[1], 0x02);
        EXPECT_EQ(le32(blob, 4), 0xa400u);         // CALG_RSA_KEYX
        EXPECT_EQ(blob.substr(8, 4), "RSA2");
        EXPECT_EQ(le32(blob, 12), static_cast<unsigned>(EVP_PKEY_get_bits(key.get())));
        EXPECT_EQ(publicBlob[0], 0x06);            // PUBLICKEYBLOB
        EXPECT_EQ(publicBlob.substr(8, 4), "RSA1");

        ProcessResult back = runShell("openssl rsa -inform MSBLOB -in '" + put("k.blob", blob) + "' -pubout");
        EXPECT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(back.out, key.publicPem());
        ProcessResult pubBack =
            runShell("openssl rsa -pubin -inform MSBLOB -in '" + put("p.blob", publicBlob) + "' -pubout");
        EXPECT_EQ(pubBack.out, key.publicPem());
    }
}

TEST_F(PkiOutputTest, DsaMsblobAndKeysWithoutBlobForm)
{
    TestKey dsa = TestKey::pooled(KeyType::Dsa1024, "test-dsa");
    std::string keyFile = put("dsa.pem", dsa.privatePem());
    EXPECT_EQ(runShell("openssl dsa -in '" + keyFile + "' -outform MSBLOB 2>/dev/null").out, dsa.msblob());
    EXPECT_EQ(dsa.msblob().substr(8, 4), "DSS2");
    ProcessResult back = runShell("openssl dsa -inform MSBLOB -in '" + put("d.blob", dsa.msblob()) + "' -pubout");
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, dsa.publicPem());

    // EC keys have no MSBLOB form.
    EXPECT_THROW(pki.ecLeaf.msblob(), std::runtime_error);
}

TEST(TestKeyPool, LabelsNameKeys)
{
    TestKey a = TestKey::pooled(KeyType::EcP256, "pool-a");
    TestKey again = TestKey::pooled(KeyType::EcP256, "pool-a");
    TestKey b = TestKey::pooled(KeyType::EcP256, "pool-b");
    EXPECT_EQ(EVP_PKEY_eq(a.get(), again.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(a.get(), b.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(a.get(), TestKey::fresh(KeyType::EcP256).get()), 1);

    // Certificates made without a key each get one of their own.
    TestCert one = CertSpec().commonName("UM").keyType(KeyType::EcP256).selfSign();
    TestCert two = CertSpec().commonName("DOIS").keyType(KeyType::EcP256).selfSign();
    EXPECT_NE(EVP_PKEY_eq(one.key(), two.key()), 1);
}

TEST(CertSpecInput, RejectsBadSerialsAndTimes)
{
    EXPECT_THROW(CertSpec().serialHex("abc"), std::invalid_argument);
    EXPECT_THROW(CertSpec().serialHex(""), std::invalid_argument);
    EXPECT_THROW(CertSpec().commonName("X").validityText("ontem", "amanha").selfSign(), std::runtime_error);
    EXPECT_THROW(CertSpec().issue(TestCert()), std::invalid_argument);
    EXPECT_EQ(CertSpec().serialHex("0A:1B:C2").selfSign().serialHex(), "0a 1b c2");
}

TEST_F(PkiOutputTest, MakeTestPkiWritesTheStandardSet)
{
    EXPECT_EQ(runProcess({MAKE_TEST_PKI_BIN}).exitCode, 2);

    const std::string dir = env.path("pki");
    const std::map<std::string, std::string> cache = {{"ORVALIS_TEST_PKI_CACHE", env.path("key-cache")}};
    ProcessResult made = runProcess({MAKE_TEST_PKI_BIN, dir}, "", cache);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    for (const auto& entry : pki.all()) {
        for (const char* suffix : {".pem", ".der", ".key.pem", ".chain.pem", ".p12", "-legacy.p12"})
            EXPECT_TRUE(boost::filesystem::exists(dir + "/" + entry.first + suffix)) << entry.first << suffix;
    }
    EXPECT_TRUE(boost::filesystem::exists(dir + "/person.msblob"));
    EXPECT_FALSE(boost::filesystem::exists(dir + "/ec-leaf.msblob"));
    EXPECT_TRUE(boost::filesystem::exists(dir + "/dsa1024.msblob"));
    EXPECT_THAT(readFile(dir + "/index.txt"), HasSubstr("person-printable\t01 00\t"));

    ProcessResult ok = runShell("openssl verify -CAfile '" + dir + "/trusted-roots.pem' -untrusted '" + dir +
                                "/ca-chain.pem' '" + dir + "/person.pem' '" + dir + "/same-serial-b.pem'");
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    ProcessResult der = runShell("openssl x509 -inform DER -noout -serial -in '" + dir + "/serial16.der'");
    EXPECT_EQ(der.out, "serial=3C0102030405060708090A0B0C0D0E0F\n");
    ProcessResult p12 = runShell("openssl pkcs12 -noout -in '" + dir + "/company.p12' -passin pass:" +
                                 std::string(kStandardPassword));
    EXPECT_EQ(p12.exitCode, 0) << p12.err;

    // Keys come from the cache folder: a second run writes the same keys.
    std::string firstKey = readFile(dir + "/person.key.pem");
    ASSERT_EQ(runProcess({MAKE_TEST_PKI_BIN, dir}, "", cache).exitCode, 0);
    EXPECT_EQ(readFile(dir + "/person.key.pem"), firstKey);
    struct stat st {};
    ASSERT_EQ(::stat((env.path("key-cache") + "/rsa2048-std-person.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
