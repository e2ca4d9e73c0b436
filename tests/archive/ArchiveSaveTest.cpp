// Writing the archive: PKCS#12 read back by openssl and keytool, PEM key pairs read back by openssl,
// key texts, and the files' mode and atomic replacement.
#include "tests/support/TestEnv.h"
#include "signer/ArchiveRepositoryFiles.h"
#include "signer/Exceptions.h"
#include "host/base/Base64.h"
#include "tests/archive/ArchiveFixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <sstream>

using namespace kestro::signer;
using archive_test::ArchiveTest;
using archive_test::messageOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using SaveTest = ArchiveTest;

// The Base64 body of the first PEM block with the label, without line breaks.
std::string pemBody(const std::string& text, const std::string& label)
{
    const std::string begin = "-----BEGIN " + label + "-----\n";
    const auto from = text.find(begin);
    const auto to = text.find("-----END " + label + "-----", from);
    if (from == std::string::npos || to == std::string::npos)
        return std::string();
    std::string body;
    for (char c : text.substr(from + begin.size(), to - from - begin.size()))
        if (c != '\n')
            body += c;
    return body;
}

TEST_F(SaveTest, Pkcs12IsReadBackByOpensslKeytoolAndTheArchive)
{
    ArchiveRepository archive = leafKey();
    ASSERT_TRUE(archive.addCertificate(cert("leaf.pem")));
    ASSERT_TRUE(archive.addCertificate(cert("inter.pem")));
    ASSERT_TRUE(archive.addCertificate(cert("root.pem")));
    savePkcs12File(archive, L"nova senha", pki("saved.p12"));
    EXPECT_EQ(orvalis_test::modeOf(pki("saved.p12")), 0600u);

    const std::string info = shell("openssl pkcs12 -info -in saved.p12 -passin 'pass:nova senha' -nokeys 2>&1");
    EXPECT_THAT(info, HasSubstr("friendlyName: Titular leaf"));
    EXPECT_THAT(info, HasSubstr("subject=C = BR, O = Teste, CN = AC Intermediaria"));
    shell("openssl pkcs12 -in saved.p12 -passin 'pass:nova senha' -nocerts -nodes | openssl pkey -pubout > k.pub && "
          "openssl pkey -in leaf.key -pubout | cmp - k.pub");
    const std::string list =
        shell("keytool -list -storetype PKCS12 -keystore saved.p12 -storepass 'nova senha' 2>&1");
    EXPECT_THAT(list, HasSubstr("titular leaf"));
    EXPECT_THAT(list, HasSubstr("PrivateKeyEntry"));

    // Saving leaves the archive opened; it still signs and saves again.
    EXPECT_TRUE(archive.getPrivateKey(cert("leaf.pem")));
    ArchiveRepository again = load("saved.p12");
    again.login(L"nova senha");
    EXPECT_THAT(enumerate(again, 0xFF), ElementsAre(cert("leaf.pem").fingerprint(), cert("inter.pem").fingerprint(),
                                                    cert("root.pem").fingerprint()));
    EXPECT_EQ(again.publicKey(), cert("leaf.pem").publicKey());
    savePkcs12File(again, L"terceira", pki("saved.p12"));
    shell("openssl pkcs12 -info -in saved.p12 -passin pass:terceira -noout");
}

TEST_F(SaveTest, LegacyExportIsWrittenAnewWithCurrentAlgorithms)
{
    ArchiveRepository archive = load("legacy.p12");
    archive.login(kWidePassword);
    std::ostringstream out;
    archive.savePkcs12(L"segredo", out);
    const std::string written = out.str();
    put("rewritten.p12", std::vector<unsigned char>(written.begin(), written.end()));
    const std::string info = shell("openssl pkcs12 -info -in rewritten.p12 -passin pass:segredo -noout 2>&1");
    EXPECT_THAT(info, Not(HasSubstr("RC2")));
    shell("keytool -list -storetype PKCS12 -keystore rewritten.p12 -storepass segredo");
}

TEST_F(SaveTest, Pkcs12NeedsKeyAndCertificate)
{
    std::ostringstream out;
    ArchiveRepository keyOnly = leafKey();
    ArchiveRepository empty(L"");
    ArchiveRepository loaded = load("modern.p12");
    for (ArchiveRepository* archive : {&keyOnly, &empty, &loaded}) {
        EXPECT_EQ(messageOf<SerializationException>([&] { archive->savePkcs12(L"x", out); }),
                  "Error while serializing: Cannot save. It lacks either certificate, private key or CA.");
    }
    EXPECT_TRUE(out.str().empty());

    // A certificate without a common name gives no friendly name: the certificate model's failure passes.
    shell("openssl req -new -x509 -key leaf.key -subj '/O=Teste/OU=Sem nome' -days 10 -out nocn.pem "
          "-config ext.cnf -extensions leaf");
    ASSERT_TRUE(keyOnly.addCertificate(cert("nocn.pem")));
    EXPECT_EQ(messageOf<BaseException>([&] { keyOnly.savePkcs12(L"x", out); }), "Name Entry Not Found");
}

TEST_F(SaveTest, FailedWritesAreReported)
{
    ArchiveRepository archive = load("modern.p12");
    archive.login(kWidePassword);
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    const std::string message = messageOf<SerializationException>([&] { archive.savePkcs12(L"x", broken); });
    EXPECT_THAT(message, StartsWith("Error while serializing: "));
    EXPECT_THAT(message, EndsWith(" (i2d_PKCS12_bio)"));
    EXPECT_THAT(messageOf<SerializationException>([&] { archive.saveKeyPairPem(L"x", broken); }),
                EndsWith(" (PEM_write_bio_PUBKEY)"));

    EXPECT_THAT(messageOf<SerializationException>([&] { savePkcs12File(archive, L"x", pki("no/such/folder.p12")); }),
                StartsWith("Error while serializing: "));
    EXPECT_THAT(messageOf<SerializationException>([&] { saveKeyPairPemFile(archive, L"x", pki("no/such/k.pem")); }),
                StartsWith("Error while serializing: "));

    // A file that is replaced keeps its old content when the new one cannot be made.
    orvalis_test::writeFile(pki("old.p12"), "previous");
    ArchiveRepository keyOnly = leafKey();
    EXPECT_THROW(savePkcs12File(keyOnly, L"x", pki("old.p12")), SerializationException);
    EXPECT_EQ(pem("old.p12"), "previous");
}

TEST_F(SaveTest, KeyPairPemUsesPbes2WithAes128AndHmacSha1)
{
    ArchiveRepository archive(L"");
    const KeyPair pair = archive.generateKeyPair(L"pendente", 2048);
    const std::wstring password = L"senha com acentuação";
    saveKeyPairPemFile(archive, password, pki("pending.pfxk"));
    EXPECT_EQ(orvalis_test::modeOf(pki("pending.pfxk")), 0600u);

    const std::string text = pem("pending.pfxk");
    EXPECT_THAT(text, StartsWith("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_THAT(text, HasSubstr("-----END PUBLIC KEY-----\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_THAT(text, EndsWith("-----END ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // The private block is PKCS#5 v2.0: PBKDF2 (8-byte salt, 2048 iterations, HMAC-SHA1: the default PRF,
    // so no PRF is encoded) and AES-128-CBC.
    orvalis_test::writeFile(pki("private.b64"), pemBody(text, "ENCRYPTED PRIVATE KEY") + "\n");
    const std::string asn1 = shell("openssl base64 -d -A -in private.b64 | openssl asn1parse -inform DER");
    EXPECT_THAT(asn1, HasSubstr(":PBES2"));
    EXPECT_THAT(asn1, HasSubstr(":PBKDF2"));
    EXPECT_THAT(asn1, HasSubstr(":aes-128-cbc"));
    EXPECT_THAT(asn1, HasSubstr("OCTET STRING      [HEX DUMP]:"));
    EXPECT_THAT(asn1, HasSubstr("INTEGER           :0800"));
    EXPECT_THAT(asn1, Not(HasSubstr("hmacWithSHA256")));

    // openssl reads both blocks; the private key needs the password (UTF-8).
    shell("openssl pkey -pubin -in pending.pfxk -noout");
    shell("sed -n '/BEGIN ENCRYPTED/,$p' pending.pfxk > private.pem && "
          "openssl pkey -in private.pem -passin 'pass:senha com acentuação' -pubout > from-private.pub && "
          "openssl pkey -pubin -in pending.pfxk -pubout | cmp - from-private.pub");

    ArchiveRepository back = loadKeyPairPemFile(password, pki("pending.pfxk"), L"de volta");
    EXPECT_EQ(back.publicKey(), pair.publicKey);
    EXPECT_EQ(messageOf<SignatureException>([&] { back.getPrivateKey(cert("leaf.pem")); }),
              "Error at signing: Certificate not present");

    const std::string wrong =
        messageOf<SerializationException>([&] { loadKeyPairPemFile(L"outra", pki("pending.pfxk"), L""); });
    EXPECT_THAT(wrong, StartsWith("Error while serializing: "));
    EXPECT_THAT(wrong, EndsWith(" (PEM_read_bio_PrivateKey)"));
}

TEST_F(SaveTest, KeyPairPemWithEmptyPasswordRoundTrips)
{
    ArchiveRepository archive = leafKey();
    std::stringstream io;
    archive.saveKeyPairPem(L"", io);
    EXPECT_EQ(ArchiveRepository::fromKeyPairPem(L"", io, L"").publicKey(), cert("leaf.pem").publicKey());
}

TEST_F(SaveTest, KeyPairPemReadsOpensslOutputAndStopsOnBrokenInput)
{
    shell("{ echo 'texto antes do bloco'; openssl pkey -in leaf.key -pubout; "
          "openssl pkcs8 -topk8 -in leaf.key -v2 aes-128-cbc -passout pass:abc; } > cli.pem");
    std::istringstream cli(pem("cli.pem"));
    EXPECT_EQ(ArchiveRepository::fromKeyPairPem(L"abc", cli, L"").publicKey(), cert("leaf.pem").publicKey());

    struct Case {
        std::string input;
        const char* function;
    };
    const std::string publicPem = shell("openssl pkey -in leaf.key -pubout");
    const Case cases[] = {
        {"", "PEM_read_bio_PUBKEY"},                                         // nothing at all
        {"-----END PUBLIC KEY-----\n" + publicPem, "PEM_read_bio_PUBKEY"},   // an end before any begin
        {pem("leaf.pem") + pem("leaf.key"), "PEM_read_bio_PUBKEY"},         // a certificate first
        {publicPem, "PEM_read_bio_PrivateKey"},                              // no private block
        {publicPem + pem("leaf.key").substr(0, 200), "PEM_read_bio_PrivateKey"},  // cut short
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        const std::string message =
            messageOf<SerializationException>([&] { ArchiveRepository::fromKeyPairPem(L"abc", in, L""); });
        EXPECT_THAT(message, StartsWith("Error while serializing: ")) << c.input;
        EXPECT_THAT(message, EndsWith(std::string(" (") + c.function + ")")) << c.input;
    }
}

TEST_F(SaveTest, KeyTextsInPemOrBase64Der)
{
    shell("openssl pkey -in leaf.key -pubout -outform DER -out pub.der && "
          "openssl pkey -in leaf.key -outform DER -out pkcs8.der && "
          "openssl rsa -in leaf.key -traditional -outform DER -out pkcs1.der 2>/dev/null && "
          "openssl pkcs8 -topk8 -in leaf.key -v2 aes-128-cbc -passout pass:xyz -out encrypted.pem");
    const auto b64 = [&](const std::string& name) { return OrvalisLibrary::vectorToBase64(bytes(name)); };
    const std::string publicPem = shell("openssl pkey -in leaf.key -pubout");
    const RsaPublicKey expected = cert("leaf.pem").publicKey();

    struct Good {
        std::string publicText, privateText;
        std::wstring password;
    };
    const Good good[] = {
        {publicPem, pem("leaf.key"), L""},
        {b64("pub.der"), b64("pkcs8.der"), L""},
        {"", b64("pkcs1.der"), L""},
        {"", pem("encrypted.pem"), L"xyz"},
    };
    for (const Good& g : good) {
        EXPECT_EQ(ArchiveRepository::fromKeyTexts(g.publicText, g.privateText, g.password, L"n").publicKey(), expected)
            << g.privateText.substr(0, 40);
    }

    struct Bad {
        std::string publicText, privateText;
        const char* suffix;
    };
    const Bad bad[] = {
        {"", "", " (d2i_AutoPrivateKey)"},
        {"", b64("pub.der"), " (d2i_AutoPrivateKey)"},
        {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", pem("leaf.key"), " (PEM_read_bio_PUBKEY)"},
        {b64("pkcs8.der"), pem("leaf.key"), " (d2i_PUBKEY)"},
        {"", pem("encrypted.pem"), " (PEM_read_bio_PrivateKey)"},  // wrong (empty) password
    };
    for (const Bad& b : bad) {
        const std::string message = messageOf<SerializationException>(
            [&] { ArchiveRepository::fromKeyTexts(b.publicText, b.privateText, L"", L""); });
        EXPECT_THAT(message, StartsWith("Error while serializing: "));
        EXPECT_THAT(message, EndsWith(b.suffix));
    }
    // Text that is not Base64 at all.
    EXPECT_THAT(messageOf<SerializationException>([&] { ArchiveRepository::fromKeyTexts("", "***", L"", L""); }),
                StartsWith("Error while serializing: "));
}

TEST_F(SaveTest, PrivateKeyAsPemAndDer)
{
    ArchiveRepository archive = load("nochain.p12");
    EXPECT_EQ(messageOf<BaseException>([&] { archive.privateKeyDer(); }), "Not logged");
    EXPECT_EQ(messageOf<SerializationException>([&] { archive.privateKeyPem(); }), "Error while serializing: Not logged");
    archive.login(kWidePassword);

    const std::string keyPem = archive.privateKeyPem();
    EXPECT_THAT(keyPem, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    orvalis_test::writeFile(pki("exported.pem"), keyPem);
    put("exported.der", archive.privateKeyDer());
    shell("openssl pkey -in leaf.key -pubout > a.pub && openssl pkey -in exported.pem -pubout | cmp - a.pub && "
          "openssl pkey -inform DER -in exported.der -pubout | cmp - a.pub");

    ArchiveRepository empty(L"");
    EXPECT_EQ(messageOf<BaseException>([&] { empty.privateKeyDer(); }), "There isn't any private key");
    EXPECT_EQ(messageOf<SerializationException>([&] { empty.privateKeyPem(); }),
              "Error while serializing: There isn't any private key");
}

} // namespace
