// CMS EnvelopedData for a recipient certificate, opened again with `openssl cms -decrypt`.
#include "signer/Certificate.h"
#include "signer/CryptoProcessEncryption.h"
#include "signer/Exceptions.h"
#include "tests/pkcs11/ExpectThrow.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

using namespace kestro::signer;
using orvalis_test::runShell;
using pkcs11_test::messageOf;

class CmsEncryptionTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { ASSERT_TRUE(orvalis_test::installed("openssl", "openssl")); }

    const orvalis_test::TestCert& recipient() { return orvalis_test::standardPki().person; }

    std::string encrypt(const std::string& content, const char* cipher = "aes-128-cbc")
    {
        std::istringstream in(content);
        std::ostringstream out;
        encryptToCertificate(Certificate(recipient().pem()), in, out, cipher);
        return out.str();
    }

    // Decrypts with the recipient's key; the decrypted bytes, or a failed expectation.
    std::string decrypt(const std::string& envelope, const std::string& name)
    {
        const std::string in = env.path(name + ".p7m");
        const std::string out = env.path(name + ".out");
        orvalis_test::writeFile(in, envelope);
        orvalis_test::writeFile(env.path("recipient.pem"), recipient().pem());
        orvalis_test::writeFile(env.path("recipient.key"), recipient().keyPem());
        const auto r = runShell("openssl cms -decrypt -binary -inform DER -in " + in + " -recip " +
                                env.path("recipient.pem") + " -inkey " + env.path("recipient.key") + " -out " + out);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        return orvalis_test::readFile(out);
    }
};

TEST_F(CmsEncryptionTest, ContentComesBackByteForByte)
{
    std::mt19937 random(20261213);
    std::string binary(300000, '\0');
    for (char& c : binary)
        c = static_cast<char>(random());
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"zero-bytes", std::string("\0\0a\0b\0", 6)},
        {"crlf", "linha 1\r\nlinha 2\r\n\r\nsem fim\r"},
        {"lf", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"},
        {"long-line", std::string(5000, 'x') + "\n" + std::string(1023, 'y') + "\r\n" + std::string(1025, 'z')},
        {"utf8", "Operação concluída: São Paulo"},
        {"binary", binary},
    };
    for (const auto& c : cases) {
        const std::string envelope = encrypt(c.content);
        const std::string back = decrypt(envelope, c.name);
        orvalis_test::writeFile(env.path(std::string(c.name) + ".in"), c.content);
        EXPECT_EQ(runShell("cmp " + env.path(std::string(c.name) + ".in") + " " + env.path(std::string(c.name) + ".out"))
                      .exitCode,
                  0)
            << c.name;
        EXPECT_EQ(back.size(), c.content.size()) << c.name;
    }
}

TEST_F(CmsEncryptionTest, EnvelopeHasOneKeyTransportRecipientByIssuerAndSerial)
{
    const std::string envelope = encrypt("conteúdo");
    orvalis_test::writeFile(env.path("e.p7m"), envelope);
    const auto printed = runShell("openssl cms -cmsout -print -inform DER -in " + env.path("e.p7m"));
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    const std::string& p = printed.out;
    EXPECT_NE(p.find("contentType: pkcs7-envelopedData"), std::string::npos) << p;
    EXPECT_NE(p.find("d.ktri:"), std::string::npos) << p;
    EXPECT_EQ(p.find("d.ktri:"), p.rfind("d.ktri:")) << "one recipient";
    EXPECT_NE(p.find("d.issuerAndSerialNumber:"), std::string::npos) << p;
    EXPECT_NE(p.find("algorithm: rsaEncryption"), std::string::npos) << p;
    EXPECT_NE(p.find("algorithm: aes-128-cbc"), std::string::npos) << p;
    EXPECT_NE(p.find("contentType: pkcs7-data"), std::string::npos) << p;
    const auto version = p.find("version: ", p.find("d.ktri:"));
    EXPECT_EQ(p.substr(version, 10), "version: 0");

    // Another cipher by name, and a fresh key and IV at each run.
    orvalis_test::writeFile(env.path("e256.p7m"), encrypt("conteúdo", "aes-256-cbc"));
    EXPECT_NE(runShell("openssl cms -cmsout -print -inform DER -in " + env.path("e256.p7m")).out.find("aes-256-cbc"),
              std::string::npos);
    EXPECT_EQ(decrypt(encrypt("conteúdo", "des-ede3-cbc"), "3des"), "conteúdo");
    EXPECT_NE(encrypt("conteúdo"), envelope);
}

TEST_F(CmsEncryptionTest, UnknownOrLegacyCipherWritesNothing)
{
    for (const char* cipher : {"aes-999-cbc", "", "rc2-40-cbc", "rc2-cbc", "des-cbc"}) {
        std::istringstream in("segredo");
        std::ostringstream out;
        EXPECT_EQ(messageOf<EncryptionException>(
                      [&] { encryptToCertificate(Certificate(recipient().pem()), in, out, cipher); }),
                  "Error at encrypting: Algoritmo de cifragem desconhecida")
            << cipher;
        EXPECT_EQ(out.str(), "") << cipher;
    }
}

TEST_F(CmsEncryptionTest, AnOutputStreamThatFailsIsReported)
{
    std::istringstream in("segredo");
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(messageOf<EncryptionException>(
                  [&] { encryptToCertificate(Certificate(recipient().pem()), in, out, "aes-128-cbc"); }),
              "Error at encrypting: Falha ao escreve o CMS para o output stream");
}

} // namespace
