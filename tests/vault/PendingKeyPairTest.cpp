// Pending key-pair files: the vault's own and those of certificate requests, checked with openssl.
#include "tests/support/TestEnv.h"
#include "signer/ArchiveRepository.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/PendingKeyPair.h"
#include "signer/ext/VaultStorage.h"
#include "tests/vault/VaultTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

using namespace kestro::signer;
using namespace kestro::signer::ext;
using namespace vault_test;

namespace {

class PendingKeyPairTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { initOpenSslOnce(); }

    // The encryption parameters of the PKCS#8 block, as openssl prints them.
    static std::string encryptionParameters(const std::string& path)
    {
        auto r = orvalis_test::runShell("sed -n '/BEGIN ENCRYPTED PRIVATE KEY/,/END ENCRYPTED PRIVATE KEY/p' " +
                                        shellQuoted(path) + " | openssl asn1parse -i");
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }

    static void expectPbes2Sha1Aes128(const std::string& asn1)
    {
        EXPECT_NE(std::string::npos, asn1.find("PBES2")) << asn1;
        EXPECT_NE(std::string::npos, asn1.find("PBKDF2"));
        // HMAC-SHA1 is PBKDF2's default PRF, which DER leaves out.
        EXPECT_TRUE(asn1.find("hmacWith") == std::string::npos || asn1.find(":hmacWithSHA1\n") != std::string::npos);
        EXPECT_NE(std::string::npos, asn1.find("aes-128-cbc"));
        EXPECT_NE(std::string::npos, asn1.find(":0800")) << "2048 iterations";
    }
};

TEST_F(PendingKeyPairTest, VaultKeyPairIsFoundAgainFromThePublicKeyAlone)
{
    ArchiveRepository archive(L"");
    KeyPair pair = archive.generateKeyPair(L"chave", 2048);
    savePendingKeyPair(archive);

    const std::string path = pendingKeyPairPath(pair.publicKey);
    EXPECT_EQ(env.home() + "/.Orvalis/pending/", path.substr(0, path.rfind('/') + 1));
    std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(std::string::npos, name.find_first_of("+/"));
    EXPECT_EQ(".pem", name.substr(name.size() - 4));
    EXPECT_LE(name.size(), 28u);
    EXPECT_EQ(0600u, orvalis_test::modeOf(path));
    EXPECT_EQ(0700u, orvalis_test::modeOf(env.home() + "/.Orvalis/pending"));

    std::string text = orvalis_test::readFile(path);
    EXPECT_EQ(0u, text.find("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_NE(std::string::npos, text.find("-----END PUBLIC KEY-----\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
    expectPbes2Sha1Aes128(encryptionParameters(path));

    auto opened = orvalis_test::runShell("openssl pkey -in " + shellQuoted(path) + " -passin pass:" +
                                         shellQuoted(vaultPassword()) + " -pubout");
    ASSERT_EQ(0, opened.exitCode) << opened.err;
    EXPECT_EQ(text.substr(0, text.find("-----BEGIN ENCRYPTED")), opened.out);
    auto wrong = orvalis_test::runShell("openssl pkey -in " + shellQuoted(path) + " -passin pass:errada -noout");
    EXPECT_NE(0, wrong.exitCode);

    ArchiveRepository loaded = loadPendingKeyPair(pair.publicKey);
    EXPECT_EQ(pair.publicKey, loaded.publicKey());
    EXPECT_EQ(archive.privateKeyDer(), loaded.privateKeyDer());

    deletePendingKeyPair(pair.publicKey);
    try {
        loadPendingKeyPair(pair.publicKey);
        ADD_FAILURE() << "deleted key pair loaded";
    } catch (const KeyPairFileNotFoundException& e) {
        EXPECT_STREQ("Key Pair file not found: No such file or directory", e.what());
    }
    EXPECT_NO_THROW(deletePendingKeyPair(pair.publicKey));
}

TEST_F(PendingKeyPairTest, NameDropsSlashAndPlusFromTheBase64)
{
    RsaPublicKey key;
    key.modulus.assign(18, 0xFB);   // Base64 "+/v7" repeated
    key.modulus.push_back(0x01);    // bytes after the 18th do not count
    key.exponent = {1, 0, 1};
    const std::string path = pendingKeyPairPath(key);
    EXPECT_EQ("v7v7v7v7v7v7.pem", path.substr(path.rfind('/') + 1));
}

TEST_F(PendingKeyPairTest, RequestKeyPairOpensWithTheRequestPassword)
{
    ArchiveRepository archive(L"");
    KeyPair pair = archive.generateKeyPair(L"pedido", 2048);
    const std::wstring password = L"s\u00eanha do pedido";
    saveRequestKeyPair(archive, "pedido-1", password);

    const std::string path = env.home() + "/pedido-1.pfxk";
    EXPECT_EQ(path, requestKeyPairPath("pedido-1"));
    EXPECT_EQ(0600u, orvalis_test::modeOf(path));
    expectPbes2Sha1Aes128(encryptionParameters(path));
    auto opened = orvalis_test::runShell("openssl pkey -in " + shellQuoted(path) + " -passin " +
                                         shellQuoted("pass:sênha do pedido") + " -noout");
    EXPECT_EQ(0, opened.exitCode) << opened.err;

    ArchiveRepository loaded = loadRequestKeyPair("pedido-1", password);
    // A key pair without certificate: the saved private key, nothing to list, no own certificate.
    EXPECT_EQ(pair.publicKey, loaded.publicKey());
    EXPECT_EQ(archive.privateKeyDer(), loaded.privateKeyDer());
    int listed = 0;
    loaded.forEachCertificate(kAllMask, [&listed](const Certificate&) { ++listed; });
    EXPECT_EQ(0, listed);
    try {
        loaded.certificate();
        ADD_FAILURE() << "a certificate in a key pair file";
    } catch (const BaseException& e) {
        EXPECT_STREQ("Cannot extract certificate. It lacks certificate.", e.what());
    }
    EXPECT_THROW(loadRequestKeyPair("pedido-1", L"senha do pedido"), SerializationException);
    EXPECT_THROW(loadRequestKeyPair("pedido-2", password), SerializationException);

    for (const char* alias : {"", ".", "..", "../fora", "a/b"}) {
        SCOPED_TRACE(alias);
        EXPECT_THROW(saveRequestKeyPair(archive, alias, password), BaseException);
    }
    EXPECT_THROW(saveRequestKeyPair(archive, std::string("a\0b", 3), password), BaseException);
}

TEST_F(PendingKeyPairTest, WriteFailuresAreReported)
{
    ArchiveRepository archive(L"");
    archive.generateKeyPair(L"chave", 1024);
    ASSERT_EQ(0, ::mkdir((env.home() + "/pedido.pfxk").c_str(), 0700));   // a folder in the way
    EXPECT_THROW(saveRequestKeyPair(archive, "pedido", L"senha"), SerializationException);
}

} // namespace
