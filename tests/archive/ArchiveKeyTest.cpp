// Key pairs in the archive: generation, joining certificates, signing and decrypting, checked with the
// openssl command line.
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"
#include "tests/archive/ArchiveFixture.h"
#include "tests/support/TestPki.h"

#include <gmock/gmock.h>

#include <sstream>

using namespace kestro::signer;
using archive_test::ArchiveTest;
using archive_test::messageOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

using Bytes = std::vector<unsigned char>;
using KeyTest = ArchiveTest;

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

TEST_F(KeyTest, GeneratedKeyPairHasNoCertificateYet)
{
    ArchiveRepository archive(L"nome");
    const KeyPair pair = archive.generateKeyPair(L"container-1", 2048);
    EXPECT_EQ(pair.publicKey.modulus.size(), 256u);
    EXPECT_EQ(pair.publicKey.exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(archive.publicKey(), pair.publicKey);
    EXPECT_EQ(archive.keyContainerName(), L"container-1");
    EXPECT_TRUE(pair.privateKey);
    EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre());
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.getPrivateKey(cert("leaf.pem")); }),
              "Error at signing: Certificate not present");
    EXPECT_EQ(messageOf<BaseException>([&] { archive.certificate(); }),
              "Cannot extract certificate. It lacks certificate.");

    // The key reference signs on its own.
    const Bytes digest = digestByName(reinterpret_cast<const unsigned char*>("abc"), 3, "SHA256");
    const Bytes signature = archive.rawSignDigest("SHA256", digest, pair.privateKey);
    EXPECT_TRUE(verifyRsaSignature(pair.publicKey, signature, "SHA256", digest));
}

TEST_F(KeyTest, GenerationReplacesOpenedContent)
{
    ArchiveRepository archive = load("modern.p12");
    archive.login(kWidePassword);
    const KeyPair pair = archive.generateKeyPair(L"outra", 1024);
    EXPECT_NE(pair.publicKey, cert("leaf.pem").publicKey());
    EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre());
    EXPECT_EQ(messageOf<BaseException>([&] { archive.certificate(); }),
              "Cannot extract certificate. It lacks certificate.");
}

// A failed generation has already dropped the old content: the archive is then empty, and a later
// login finds nothing to parse instead of a freed PKCS#12.
TEST_F(KeyTest, FailedGenerationLeavesAnEmptyArchive)
{
    ArchiveRepository archive = load("modern.p12");
    for (int bits : {0, 100, -2048}) {
        const std::string message = messageOf<KeyPairGenerationException>([&] { archive.generateKeyPair(L"k", bits); });
        EXPECT_THAT(message, StartsWith("Error during key pair generation: "));
        EXPECT_THAT(message, EndsWith(" (RSA_generate_key)"));
    }
    archive.login(kWidePassword);
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.getPrivateKey(cert("leaf.pem")); }),
              "Error at signing: There isn't any private key");
    EXPECT_THAT(messageOf<CertificateSearchingException>([&] { enumerate(archive, 0xFF); }),
                EndsWith("PKCS#12's Content is empty or user was not logged in"));
}

TEST_F(KeyTest, AddCertificateTakesTheOwnOneAndCaCertificatesOnly)
{
    ArchiveRepository archive = leafKey();
    EXPECT_FALSE(archive.addCertificate(cert("other.pem")));  // end entity of another key
    EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre());

    EXPECT_TRUE(archive.addCertificate(cert("inter.pem")));
    EXPECT_THAT(enumerate(archive, 0x10), ElementsAre(cert("inter.pem").fingerprint()));
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.getPrivateKey(cert("leaf.pem")); }),
              "Error at signing: Certificate not present");

    EXPECT_TRUE(archive.addCertificate(cert("leaf.pem")));
    EXPECT_TRUE(archive.addCertificate(cert("root.pem")));
    EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre(cert("leaf.pem").fingerprint(), cert("inter.pem").fingerprint(),
                                                      cert("root.pem").fingerprint()));
    EXPECT_EQ(archive.certificate(), cert("leaf.pem"));
    EXPECT_EQ(archive.findIssuer(cert("leaf.pem")), cert("inter.pem"));
    EXPECT_EQ(archive.getChain(cert("leaf.pem")).chain.size(), 3u);
}

TEST_F(KeyTest, VersionOneRootJoinsTheChain)
{
    ArchiveRepository archive = leafKey();
    const Certificate v1(orvalis_test::CertSpec().commonName("Raiz v1").version1().selfSign().pem());
    ASSERT_TRUE(v1.isRoot());
    EXPECT_TRUE(archive.addCertificate(v1));
    EXPECT_THAT(enumerate(archive, 0x40), ElementsAre(v1.fingerprint()));
}

TEST_F(KeyTest, AddCertificateNeedsAKey)
{
    shell("openssl req -new -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key "
          "-subj /CN=Chave-EC -days 10 -out ec.pem");
    ArchiveRepository empty(L"");
    ArchiveRepository loaded = load("modern.p12");
    for (ArchiveRepository* archive : {&empty, &loaded}) {
        // Also for a certificate whose own key is not RSA: the archive's missing key is the reason.
        for (const char* name : {"inter.pem", "ec.pem"}) {
            EXPECT_EQ(messageOf<CertificateAdditionException>([&] { archive->addCertificate(cert(name)); }),
                      "Error at adding certificate: Cannot extract public key. It lacks a public key.")
                << name;
        }
    }
}

TEST_F(KeyTest, SignaturesVerifyWithOpenssl)
{
    ArchiveRepository archive = load("legacy.p12");
    archive.login(kWidePassword);
    shell("openssl x509 -in leaf.pem -pubkey -noout > leaf.pub && printf 'conteudo assinado' > data.txt");
    const Bytes data = bytesOf("conteudo assinado");

    // Named digest: a PKCS#1 v1.5 signature over the DigestInfo, as `openssl dgst` makes it.
    put("data.sha256.sig", archive.sign(data, cert("leaf.pem"), "SHA256"));
    shell("openssl dgst -sha256 -verify leaf.pub -signature data.sha256.sig data.txt");
    put("data.sha1.sig", archive.signDigest(digestByName(data.data(), data.size(), "SHA1"), cert("leaf.pem"), "sha1"));
    shell("openssl dgst -sha1 -verify leaf.pub -signature data.sha1.sig data.txt");

    // No digest name: the bytes are signed as they are.
    const Bytes raw = archive.rawSignDigest("", data, archive.getPrivateKey(cert("leaf.pem")));
    EXPECT_EQ(raw.size(), 256u);
    put("raw.sig", raw);
    shell("openssl pkeyutl -verify -pubin -inkey leaf.pub -in data.txt -sigfile raw.sig");
    EXPECT_EQ(archive.rawSignDigest(nullptr, data, archive.getPrivateKey(cert("leaf.pem"))), raw);
}

TEST_F(KeyTest, SigningFailuresNameTheirCause)
{
    ArchiveRepository archive = load("modern.p12");
    archive.login(kWidePassword);
    const KeyReference key = archive.getPrivateKey(cert("leaf.pem"));
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.rawSignDigest("NO-SUCH-HASH", Bytes(32), key); }),
              "Error at signing: Hash algorithm not found");
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.getPrivateKey(cert("other.pem")); }),
              "Error at signing: Certificate not match in this archive");
    EXPECT_THAT(messageOf<SignatureException>([&] { archive.rawSignDigest("SHA256", Bytes(5), key); }),
                EndsWith(" (RSA_sign)"));
    EXPECT_THAT(messageOf<SignatureException>([&] { archive.rawSignDigest("", Bytes(300), key); }),
                EndsWith(" (RSA_private_encrypt)"));
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.rawSignDigest("SHA256", Bytes(32), KeyReference()); }),
              "Error at signing: Cannot get RSA key from private key (EVP_PKEY_get1_RSA)");

}

// A PKCS#12 may hold a key of another type: signing then fails instead of using a missing RSA key.
TEST_F(KeyTest, NonRsaKeyIsRefusedForSigning)
{
    shell("openssl req -new -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key "
          "-subj /CN=Chave-EC -days 10 -out ec.pem -config ext.cnf -extensions leaf && "
          "openssl pkcs12 -export -in ec.pem -inkey ec.key -passout pass:segredo -out ec.p12");
    ArchiveRepository archive = load("ec.p12");
    archive.login(kWidePassword);
    const KeyReference key = archive.getPrivateKey(cert("ec.pem"));
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.rawSignDigest("SHA256", Bytes(32), key); }),
              "Error at signing: Cannot get RSA key from private key (EVP_PKEY_get1_RSA)");
    EXPECT_EQ(messageOf<BaseException>([&] { archive.publicKey(); }), "Cannot get RSA key from private key");
}

TEST_F(KeyTest, DecryptsWhatOpensslEncrypted)
{
    ArchiveRepository archive = load("modern.p12");
    archive.login(kWidePassword);
    shell("openssl x509 -in leaf.pem -pubkey -noout > leaf.pub && printf 'chave de sessao 1234' > plain.txt && "
          "openssl pkeyutl -encrypt -pubin -inkey leaf.pub -in plain.txt -out cipher.bin");
    EXPECT_EQ(archive.decrypt(bytes("cipher.bin"), cert("leaf.pem")), bytesOf("chave de sessao 1234"));

    const std::string message =
        messageOf<DecryptionException>([&] { archive.decrypt(Bytes(256, 0x42), cert("leaf.pem")); });
    EXPECT_THAT(message, StartsWith("Error at decrypting: "));
    EXPECT_THAT(message, EndsWith(" (EVP_PKEY_decrypt)"));
    EXPECT_EQ(messageOf<DecryptionException>([&] { archive.rawDecrypt(Bytes(256), KeyReference()); }),
              "Error at decrypting: There isn't any private key (EVP_PKEY_CTX_new)");
}

} // namespace
