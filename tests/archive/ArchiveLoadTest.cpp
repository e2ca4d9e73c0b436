// Reading PKCS#12 exports of the openssl command line: login, enumeration, archives that lack a member.
#include "signer/ArchiveRepositoryFiles.h"
#include "signer/Exceptions.h"
#include "tests/archive/ArchiveFixture.h"

#include <gmock/gmock.h>

#include <memory>
#include <sstream>

using namespace kestro::signer;
using archive_test::ArchiveTest;
using archive_test::messageOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using LoadTest = ArchiveTest;

TEST_F(LoadTest, ModernAndLegacyExportsOpenWithKeyCertificateAndChain)
{
    const std::string leaf = cert("leaf.pem").fingerprint();
    const std::string inter = cert("inter.pem").fingerprint();
    const std::string root = cert("root.pem").fingerprint();
    for (const char* file : {"modern.p12", "legacy.p12"}) {
        SCOPED_TRACE(file);
        ArchiveRepository archive = load(file);
        archive.login(kWidePassword);
        EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre(leaf, inter, root));
        EXPECT_EQ(archive.certificate().fingerprint(), leaf);
        EXPECT_EQ(archive.publicKey(), cert("leaf.pem").publicKey());
        EXPECT_TRUE(archive.getPrivateKey(cert("leaf.pem")));
    }
}

TEST_F(LoadTest, WrongPasswordKeepsArchiveLoadedUntilTheRightOne)
{
    ArchiveRepository archive = load("modern.p12");
    const std::string message = messageOf<RepositoryAccessException>([&] { archive.login(L"errada"); });
    EXPECT_THAT(message, StartsWith("Error while doing login at repository: "));
    EXPECT_THAT(message, EndsWith(" (PKCS12_parse)"));
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.getPrivateKey(cert("leaf.pem")); }),
              "Error at signing: Not logged");

    archive.login(kWidePassword);
    EXPECT_TRUE(archive.getPrivateKey(cert("leaf.pem")));
    // Once opened, further logins do nothing, whatever the password.
    archive.login(L"errada");
    EXPECT_EQ(enumerate(archive, 0xFF).size(), 3u);
}

TEST_F(LoadTest, WhatIsNotAPkcs12FailsAtConstruction)
{
    for (const std::string& bytes : {std::string(), std::string("not a PKCS#12 at all"), pem("leaf.pem")}) {
        std::istringstream in(bytes);
        const std::string message = messageOf<InitializationException>([&] { ArchiveRepository archive(in, L""); });
        EXPECT_THAT(message, StartsWith("Error during initialization: "));
        EXPECT_THAT(message, EndsWith(" (d2i_PKCS12_bio)"));
    }
    EXPECT_THAT(messageOf<InitializationException>([&] { load("missing.p12"); }),
                StartsWith("Error during initialization: cannot open "));
}

TEST_F(LoadTest, EnumerationNeedsOpenedContent)
{
    ArchiveRepository loaded = load("modern.p12");
    ArchiveRepository empty(L"vazio");
    for (Repository* archive : {static_cast<Repository*>(&loaded), static_cast<Repository*>(&empty)}) {
        EXPECT_EQ(messageOf<CertificateSearchingException>([&] { enumerate(*archive, 0xFF); }),
                  "Error while searching certificates at repository: "
                  "PKCS#12's Content is empty or user was not logged in");
    }
}

TEST_F(LoadTest, MaskSelectsChainCertificatesButNotTheOwnOne)
{
    ArchiveRepository archive = load("modern.p12");
    archive.login(kWidePassword);
    const std::string leaf = cert("leaf.pem").fingerprint();
    const std::string inter = cert("inter.pem").fingerprint();
    const std::string root = cert("root.pem").fingerprint();

    EXPECT_THAT(enumerate(archive, 0x01), ElementsAre(leaf));  // the chain holds no end-entity certificate
    EXPECT_THAT(enumerate(archive, 0x02), ElementsAre());       // the own certificate comes with bit 0x01 only
    EXPECT_THAT(enumerate(archive, 0x10), ElementsAre(inter));
    EXPECT_THAT(enumerate(archive, 0x40), ElementsAre(root));
    EXPECT_THAT(enumerate(archive, 0xF0), ElementsAre(inter, root));
    EXPECT_THAT(enumerate(archive, 0x80), ElementsAre());

    int calls = 0;
    archive.enumerateCertificates(0xFF, [&](const Certificate&) {
        ++calls;
        return Repository::Then::Stop;
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(LoadTest, CallbackFailureBecomesSearchFailure)
{
    ArchiveRepository archive = load("modern.p12");
    archive.login(kWidePassword);
    EXPECT_EQ(messageOf<CertificateSearchingException>([&] {
                  archive.enumerateCertificates(0xFF, [](const Certificate&) -> Repository::Then {
                      throw std::runtime_error("no callback today");
                  });
              }),
              "Error while searching certificates at repository: no callback today");
}

TEST_F(LoadTest, ExportWithoutChainHoldsTheOwnCertificateOnly)
{
    ArchiveRepository archive = load("nochain.p12");
    archive.login(kWidePassword);
    EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre(cert("leaf.pem").fingerprint()));
    EXPECT_EQ(archive.findByFingerprint(cert("leaf.pem").fingerprint()), cert("leaf.pem"));
}

// A PKCS#12 without a key: every operation that needs the key fails with the archive's own texts.
TEST_F(LoadTest, CertificateOnlyExportFailsCleanlyWhereTheKeyIsNeeded)
{
    ArchiveRepository archive = load("certonly.p12");
    archive.login(kWidePassword);
    // Without a key OpenSSL cannot tell which certificate is the own one: it is listed as a chain member.
    EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre(cert("leaf.pem").fingerprint()));

    EXPECT_EQ(messageOf<BaseException>([&] { archive.publicKey(); }),
              "Cannot extract public key. It lacks a public key.");
    EXPECT_EQ(messageOf<BaseException>([&] { archive.certificate(); }),
              "Cannot extract certificate. It lacks certificate.");
    EXPECT_EQ(messageOf<BaseException>([&] { archive.privateKeyDer(); }), "There isn't any private key");
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.getPrivateKey(cert("leaf.pem")); }),
              "Error at signing: There isn't any private key");
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.sign({1, 2, 3}, cert("leaf.pem"), "SHA256"); }),
              "Error at signing: There isn't any private key");
    EXPECT_EQ(messageOf<CertificateAdditionException>([&] { archive.addCertificate(cert("leaf.pem")); }),
              "Error at adding certificate: Cannot extract public key. It lacks a public key.");
    std::ostringstream out;
    EXPECT_EQ(messageOf<SerializationException>([&] { archive.savePkcs12(L"x", out); }),
              "Error while serializing: Cannot save. It lacks either certificate, private key or CA.");
    EXPECT_EQ(messageOf<SerializationException>([&] { archive.saveKeyPairPem(L"x", out); }),
              "Error while serializing: Cannot save. It lacks public and private key.");
    EXPECT_THAT(messageOf<SerializationException>([&] { archive.privateKeyPem(); }),
                StartsWith("Error while serializing: "));
    EXPECT_TRUE(out.str().empty());
}

// A PKCS#12 without a certificate: the key is there; joining its certificate completes the archive.
TEST_F(LoadTest, KeyOnlyExportTakesItsCertificateLater)
{
    ArchiveRepository archive = load("keyonly.p12");
    archive.login(kWidePassword);
    EXPECT_THAT(enumerate(archive, 0xFF), ElementsAre());
    EXPECT_EQ(archive.publicKey(), cert("leaf.pem").publicKey());
    EXPECT_EQ(messageOf<BaseException>([&] { archive.certificate(); }),
              "Cannot extract certificate. It lacks certificate.");
    EXPECT_EQ(messageOf<SignatureException>([&] { archive.getPrivateKey(cert("leaf.pem")); }),
              "Error at signing: Certificate not present");
    std::ostringstream out;
    EXPECT_EQ(messageOf<SerializationException>([&] { archive.savePkcs12(L"x", out); }),
              "Error while serializing: Cannot save. It lacks either certificate, private key or CA.");

    EXPECT_TRUE(archive.addCertificate(cert("leaf.pem")));
    EXPECT_TRUE(archive.getPrivateKey(cert("leaf.pem")));
    archive.savePkcs12(L"x", out);
    EXPECT_FALSE(out.str().empty());
}

TEST_F(LoadTest, ClonesShareTheContent)
{
    ArchiveRepository archive = load("modern.p12");
    std::unique_ptr<Repository> clone(archive.clone());
    ArchiveRepository copy = archive;
    clone->login(kWidePassword);
    EXPECT_EQ(enumerate(archive, 0xFF).size(), 3u);
    EXPECT_EQ(copy.certificate(), cert("leaf.pem"));
    copy.generateKeyPair(L"nova", 1024);
    EXPECT_THAT(enumerate(*clone, 0xFF), ElementsAre());
    EXPECT_EQ(archive.keyContainerName(), L"nova");
}

} // namespace
