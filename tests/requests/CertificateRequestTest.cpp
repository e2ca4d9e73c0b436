// Certificate requests made in memory (the archive kind), read back with openssl: signature, subject,
// subject alternative names, key usage, and the failures of each step.
#include "signer/ArchiveRepository.h"
#include "signer/CertificateRequest.h"
#include "signer/Exceptions.h"
#include "tests/pkcs11/ExpectThrow.h"
#include "tests/requests/RequestCheck.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kestro::signer;
using pkcs11_test::messageOf;
using request_test::checkRequest;
using request_test::CheckedRequest;
using request_test::sectionAfter;

const char* const kPersonData = "15031980123456789091098765432100000001234567DETRRJ";

class CertificateRequestTest : public orvalis_test::TempEnvTest {
protected:
    // The public key of the archive's key pair, as openssl writes it from the private key.
    std::string archivePublicKeyPem(const ArchiveRepository& archive)
    {
        orvalis_test::writeFile(env.path("key.pem"), archive.privateKeyPem());
        const auto r = orvalis_test::runShell("openssl pkey -in " + env.path("key.pem") + " -pubout");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    CheckedRequest make(const std::vector<SubjectEntry>& subject, const std::vector<SanEntry>& san)
    {
        ArchiveRepository archive(L"memória");
        const CheckedRequest checked = checkRequest(env, archive.createCertificateRequest(L"pedido", subject, san, 1024));
        EXPECT_EQ(checked.verifyExit, 0) << checked.verifyErr;
        return checked;
    }
};

SanEntry san(const std::string& type, const std::string& content, const std::string& oid = "",
             const std::string& field = "subjectAltName")
{
    return SanEntry{field, type, oid, content, {}};
}

TEST_F(CertificateRequestTest, DefaultRequestIsSignedByTheNewKeyAndEqualsOneWithEmptyLists)
{
    ArchiveRepository archive(L"memória");
    const auto request = archive.createDefaultCertificateRequest(L"pedido", 2048);
    const CheckedRequest checked = checkRequest(env, request, "default");
    EXPECT_EQ(checked.verifyExit, 0) << checked.verifyErr;
    EXPECT_EQ(checked.subject, "subject=C=BR, ST=Sao Paulo, O=orvaliser.com.br, OU=Produtos, CN=Orvaliser Tecnologia Ltda\n");
    EXPECT_NE(checked.text.find("Public-Key: (2048 bit)"), std::string::npos) << checked.text;
    EXPECT_EQ(sectionAfter(checked.text, "X509v3 Key Usage: critical"), "Digital Signature, Key Encipherment\n");
    EXPECT_EQ(checked.text.find("Subject Alternative Name"), std::string::npos);
    EXPECT_EQ(checked.publicKeyPem, archivePublicKeyPem(archive));
    EXPECT_EQ(archive.keyContainerName(), L"pedido");
    // Version 1 (0), sha256WithRSAEncryption without parameters, a signature of whole bytes.
    EXPECT_NE(checked.asn1.find("INTEGER           :00"), std::string::npos);
    const auto algorithm = checked.asn1.rfind(":sha256WithRSAEncryption");
    ASSERT_NE(algorithm, std::string::npos) << checked.asn1;
    const std::string tail = checked.asn1.substr(algorithm);
    EXPECT_EQ(tail.find("NULL"), std::string::npos) << tail;
    EXPECT_NE(tail.find("BIT STRING"), std::string::npos);
    EXPECT_EQ(checked.der.substr(checked.der.size() - 257, 1), std::string(1, '\0')) << "unused-bits byte";

    // The text form is the Base64 of the DER, on one line.
    orvalis_test::writeFile(env.path("b64.der"), checked.der);
    const auto base64 = orvalis_test::runShell("base64 -w0 " + env.path("b64.der"));
    EXPECT_EQ(certificateRequestToBase64(request), base64.out);

    // Empty lists give the same subject and extensions.
    ArchiveRepository other(L"outro");
    const CheckedRequest withLists = checkRequest(env, other.createCertificateRequest(L"pedido", {}, {}, 2048), "lists");
    EXPECT_EQ(withLists.verifyExit, 0) << withLists.verifyErr;
    EXPECT_EQ(withLists.subject, checked.subject);
    EXPECT_EQ(sectionAfter(withLists.text, "Requested Extensions:"), sectionAfter(checked.text, "Requested Extensions:"));
    const auto attributes = [](const std::string& asn1) {
        return asn1.substr(asn1.find("cont [ 0 ]"), asn1.find(":sha256WithRSAEncryption") - asn1.find("cont [ 0 ]"));
    };
    EXPECT_EQ(attributes(withLists.asn1), attributes(checked.asn1));
}

TEST_F(CertificateRequestTest, SubjectEntriesKeepTheirOrderAndUtf8Text)
{
    const CheckedRequest checked = make(
        {
            {"C", "", "BR"},
            {"ST", "", "São Paulo"},
            {"organizationName", "", "ICP-Brasil"},
            {"2.5.4.11", "", "Secretaria da Receita Federal do Brasil - RFB"},
            {"organizationalUnitNam", "", "Campo com erro"},   // unknown name: becomes OU
            {"", "", "Sem campo"},
            {"CN", "", "JOSÉ DA SILVA:12345678909"},
        },
        {});
    EXPECT_EQ(checked.subject,
              "subject=C=BR, ST=São Paulo, O=ICP-Brasil, OU=Secretaria da Receita Federal do Brasil - RFB, "
              "OU=Campo com erro, OU=Sem campo, CN=JOSÉ DA SILVA:12345678909\n");
    // One UTF-8 string, not the bytes encoded twice.
    EXPECT_NE(checked.asn1.find("UTF8STRING        :São Paulo"), std::string::npos) << checked.asn1;
    EXPECT_EQ(checked.asn1.find("SÃ"), std::string::npos);
    EXPECT_EQ(sectionAfter(checked.text, "X509v3 Key Usage: critical"), "Digital Signature, Key Encipherment\n");
    EXPECT_EQ(checked.text.find("Subject Alternative Name"), std::string::npos);
}

TEST_F(CertificateRequestTest, SubjectAltNamesOfEveryKindInOrder)
{
    SanEntry directory = san("4", "");
    directory.directoryNameList = {{"C", "", "BR"}, {"O", "", "ICP-Brasil"}, {"campoInexistente", "", "fora"},
                                   {"C", "", "Brasil"} /* too long for C: left out */, {"CN", "", "João"}};
    const CheckedRequest checked = make(
        {{"CN", "", "Fulano"}},
        {
            san("1", "fulano@exemplo.com.br"),
            san("1", "Fulano@exemplo.com.br"),          // upper case: left out
            san("2", "www.exemplo.com.br"),
            san("3", "x400"),                            // skipped kinds
            san("5", "edi"),
            san("2", "outro.exemplo.com.br", "", "issuerAltName"),   // another extension: left out
            san("2", "longo.exemplo.com.br", "", "X509v3 Subject Alternative Name"),
            san("6", "https://exemplo.com.br/icp", "", "2.5.29.17"),
            directory,
            san("7", "10.0.0.1/255.255.255.0"),
            san("7", "192.168.10.20"),
            san("8", "", "1.3.6.1.4.1.55555.1=orvTeste=Orvalis Teste"),
            san("8", "", "1.3.6.1.4.1.55555.2=soDois"),  // two parts: left out
            san("0", kPersonData, "2.16.76.1.3.1"),
            san("0", "sem OID", ""),                     // no type OID: left out
            san("abc", "000000000000", "2.16.76.1.3.6"), // not a number: kind 0
            san("1", ""),                                // an empty e-mail is not checked
        });
    const std::string names = sectionAfter(checked.text, "X509v3 Subject Alternative Name");
    // openssl shows an address with its mask as a value of invalid length; its bytes are checked below.
    EXPECT_EQ(names,
              "email:fulano@exemplo.com.br, DNS:www.exemplo.com.br, DNS:longo.exemplo.com.br, "
              "URI:https://exemplo.com.br/icp, DirName:/C=BR/O=ICP-Brasil/CN=Jo\\xC3\\xA3o, "
              "IP Address:<invalid length=8>, IP Address:192.168.10.20, Registered ID:1.3.6.1.4.1.55555.1, "
              "othername: 2.16.76.1.3.1::" + std::string(kPersonData) + ", othername: 2.16.76.1.3.6::000000000000, email:\n")
        << checked.text;
    // The address and mask as one 8-byte value, then the lone address as 4 bytes.
    EXPECT_NE(checked.sanAsn1.find("l=   8 prim:  cont [ 7 ]"), std::string::npos) << checked.sanAsn1;
    EXPECT_NE(checked.der.find(std::string("\x87\x08\x0a\x00\x00\x01\xff\xff\xff\x00\x87\x04\xc0\xa8\x0a\x14", 16)),
              std::string::npos);
    // otherName values are UTF8String; the directoryName keeps what OpenSSL accepted, in UTF-8.
    EXPECT_NE(checked.sanAsn1.find("OBJECT            :2.16.76.1.3.1"), std::string::npos) << checked.sanAsn1;
    EXPECT_NE(checked.sanAsn1.find(std::string("UTF8STRING        :") + kPersonData), std::string::npos);
    EXPECT_NE(checked.sanAsn1.find("UTF8STRING        :000000000000"), std::string::npos);
    EXPECT_NE(checked.sanAsn1.find("UTF8STRING        :João"), std::string::npos);
    EXPECT_EQ(checked.sanAsn1.find("fora"), std::string::npos);
    EXPECT_EQ(checked.sanAsn1.find(":Brasil"), std::string::npos);
    // subjectAltName comes first, not critical; key usage after it.
    EXPECT_LT(checked.text.find("X509v3 Subject Alternative Name"), checked.text.find("X509v3 Key Usage: critical"));
    EXPECT_EQ(checked.text.find("X509v3 Subject Alternative Name: critical"), std::string::npos);
}

TEST_F(CertificateRequestTest, OnlySkippedEntriesStillGiveAnEmptySubjectAltName)
{
    const CheckedRequest checked = make({{"CN", "", "Fulano"}}, {san("3", "x"), san("5", "y"), san("1", "NAO@x.y"),
                                                                 san("2", "a.b", "", "issuerAltName")});
    ASSERT_NE(checked.text.find("X509v3 Subject Alternative Name"), std::string::npos) << checked.text;
    EXPECT_NE(checked.sanAsn1.find("SEQUENCE"), std::string::npos);
    EXPECT_NE(checked.sanAsn1.find("l=   0 cons: SEQUENCE"), std::string::npos) << checked.sanAsn1;
}

TEST_F(CertificateRequestTest, FailuresOfTheNamesAndTheirMessages)
{
    const std::vector<SubjectEntry> subject = {{"CN", "", "Fulano"}};
    const struct {
        const char* what;
        std::vector<SubjectEntry> subject;
        std::vector<SanEntry> san;
        std::string message;
    } cases[] = {
        {"kind 9", subject, {san("9", "x")}, "Error during key pair generation: Error creating X509_EXTENSION - default case"},
        {"negative kind", subject, {san("-1", "x")}, "Error during key pair generation: Error creating X509_EXTENSION - default case"},
        {"huge kind", subject, {san("99999999999999999999", "x")},
         "Error during key pair generation: Error creating X509_EXTENSION - default case"},
        {"otherName OID neither a name nor dotted", subject, {san("0", "x", "naoExiste")},
         "Error during key pair generation: Error creating X509_EXTENSION - otherName"},
        {"registeredID that cannot be registered", subject, {san("8", "", "1.3.6.1.4.1.55555.9=CN=outro nome")},
         "Error during key pair generation: Error creating X509_EXTENSION"},
        {"registeredID OID that is not one", subject, {san("8", "", "abc=x=y")},
         "Error during key pair generation: Error creating X509_EXTENSION"},
        {"country of three letters", {{"C", "", "BRA"}}, {}, "Error during key pair generation: Invalid subject entry: C"},
    };
    for (const auto& c : cases) {
        ArchiveRepository archive(L"memória");
        EXPECT_EQ(messageOf<KeyPairGenerationException>(
                      [&] { archive.createCertificateRequest(L"pedido", c.subject, c.san, 1024); }),
                  c.message)
            << c.what;
        // The key pair made in the first step stays.
        EXPECT_NO_THROW(archive.publicKey()) << c.what;
    }
}

TEST_F(CertificateRequestTest, AnAddressPartThatIsNotIPv4FailsWithTheParsersError)
{
    for (const std::string content : {"10.0.0.1/", "", "10.0.0.1//255.0.0.0", "10.0.0.256", "::1", "10.0.0.1 "}) {
        ArchiveRepository archive(L"memória");
        try {
            archive.createCertificateRequest(L"pedido", {{"CN", "", "x"}}, {san("7", content)}, 1024);
            ADD_FAILURE() << "accepted \"" << content << "\"";
        } catch (const KeyPairGenerationException& e) {
            ADD_FAILURE() << "\"" << content << "\": " << e.what();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()), "") << content;
        }
    }
}

// A repository whose signing step fails, and one whose key generation fails.
class FailingSigner : public ArchiveRepository {
public:
    FailingSigner() : ArchiveRepository(L"falha") {}
    Bytes rawSignDigest(const char*, const Bytes&, const KeyReference&) override
    {
        throw SignatureException("token removido");
    }
};

TEST_F(CertificateRequestTest, SigningAndKeyGenerationFailures)
{
    FailingSigner signer;
    EXPECT_EQ(messageOf<KeyPairGenerationException>([&] { signer.createDefaultCertificateRequest(L"pedido", 1024); }),
              "Error during key pair generation: Error at signing: token removido");
    ArchiveRepository archive(L"memória");
    const std::string tooSmall =
        messageOf<KeyPairGenerationException>([&] { archive.createDefaultCertificateRequest(L"pedido", 100); });
    EXPECT_EQ(tooSmall.rfind("Error during key pair generation: ", 0), 0u) << tooSmall;
    EXPECT_EQ(tooSmall.find("X509_REQ"), std::string::npos) << tooSmall;
}

} // namespace
