// getCertificate through the built host: the personal store, a SoftHSM2 token and the vault; the
// answer's Base64 is read back by the openssl tool.
#include "platform/StandInHooks.h"
#include "signer/ArchiveRepository.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/OrvalisRepository.h"
#include "tests/lookup/LookupSupport.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <boost/filesystem.hpp>

#include <sstream>

namespace {

using namespace lookup_test;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;
namespace si = kplatform::standin;

const char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

std::vector<unsigned char> derOf(const TestCert& c)
{
    const std::string der = c.der();
    return std::vector<unsigned char>(der.begin(), der.end());
}

// The serial as decimal text, from its hexadecimal pairs.
std::string decimalSerial(const TestCert& c)
{
    std::string hex;
    for (char ch : c.serialHex())
        if (ch != ' ')
            hex += ch;
    BIGNUM* number = nullptr;
    if (!BN_hex2bn(&number, hex.c_str()))
        return "bad serial";
    char* decimal = BN_bn2dec(number);
    const std::string out(decimal);
    OPENSSL_free(decimal);
    BN_free(number);
    return out;
}

std::string base64Of(const std::string& bytes, const std::string& folder)
{
    orvalis_test::writeFile(folder + "/to-encode.bin", bytes);
    return orvalis_test::runShell("base64 -w0 '" + folder + "/to-encode.bin'").out;
}

Json::Value getRequest(const std::string& serial, const std::string& kind = "CAPI",
                       const std::string& provider = std::string())
{
    Json::Value request(Json::objectValue);
    request["action"] = "getCertificate";
    request["serialNumber"] = serial;
    request["repository"] = kind;
    if (!provider.empty())
        request["provider"] = provider;
    return request;
}

const std::string kNotFound = errorAnswer(errorObject("2", "Nao existe certificado para serial number"));

class GetCertificateTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { si::reset(); }
    void TearDown() override { si::reset(); }

    // The answer must be {"result": Base64 of the certificate's DER} and nothing else; openssl reads it.
    void expectCertificate(const TestCert& expected, const std::string& answer)
    {
        const std::string b64 = env.path("answer.b64");
        orvalis_test::writeFile(b64, answer.size() > 4 ? answer.substr(4) : answer);
        const auto decoded = orvalis_test::runShell("sed -e 's/^{\"result\":\"//' -e 's/\"}$//' '" + b64 +
                                                    "' | base64 -d > '" + env.path("answer.der") + "'");
        ASSERT_EQ(0, decoded.exitCode) << answer;
        EXPECT_EQ(expected.der(), orvalis_test::readFile(env.path("answer.der")));
        const auto read = orvalis_test::runShell("openssl x509 -inform DER -in '" + env.path("answer.der") +
                                                 "' -noout -serial -fingerprint -sha1");
        ASSERT_EQ(0, read.exitCode) << read.err;
        std::string fingerprint;
        for (char ch : expected.sha1Hex())
            fingerprint += ch == ' ' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string serial;
        for (char ch : expected.serialHex())
            if (ch != ' ')
                serial += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ("serial=" + serial + "\nsha1 Fingerprint=" + fingerprint + "\n", read.out);

        // Padded Base64 on one line, exactly as the base64 tool writes it.
        const auto encoded = orvalis_test::runShell("base64 -w0 '" + env.path("answer.der") + "'");
        EXPECT_EQ(resultAnswer(encoded.out), answer);
    }
};

TEST_F(GetCertificateTest, PersonalStoreBySerialInDecimal)
{
    si::seedStore("MY", derOf(pki().person));              // serial 05
    si::seedStore("MY", derOf(pki().personPrintable));     // serial 01 00
    si::seedStore("MY", derOf(pki().serial16));            // 16-byte serial
    si::seedStore("MY", derOf(pki().issuingCa));           // a CA: not an end entity
    si::seedStore("AddressBook", derOf(pki().company));    // another store than "MY"

    expectCertificate(pki().person, answerTo(getRequest("5")));
    expectCertificate(pki().personPrintable, answerTo(getRequest("256")));
    expectCertificate(pki().serial16, answerTo(getRequest(decimalSerial(pki().serial16))));
    // No "repository" member: the personal store as well.
    Json::Value withoutKind = getRequest("5");
    withoutKind.removeMember("repository");
    expectCertificate(pki().person, answerTo(withoutKind));

    EXPECT_EQ(kNotFound, answerTo(getRequest(decimalSerial(pki().issuingCa))));
    EXPECT_EQ(kNotFound, answerTo(getRequest(decimalSerial(pki().company))));
}

TEST_F(GetCertificateTest, SerialTextsThatAreNotThePlainDecimalFindNothing)
{
    si::seedStore("MY", derOf(pki().person));
    si::seedStore("MY", derOf(pki().personPrintable));
    for (const std::string serial : {"05", "0x5", "100", "0100", "01 00", " 256", "256 ", "2 56", "+256", "5.0"})
        EXPECT_EQ(kNotFound, answerTo(getRequest(serial))) << serial;
}

TEST_F(GetCertificateTest, OfTwoEqualSerialsTheLastVisitedWins)
{
    si::seedStore("MY", derOf(pki().sameSerialA));
    si::seedStore("MY", derOf(pki().sameSerialB));
    expectCertificate(pki().sameSerialB, answerTo(getRequest("42")));
    si::reset();
    si::seedStore("MY", derOf(pki().sameSerialB));
    si::seedStore("MY", derOf(pki().sameSerialA));
    expectCertificate(pki().sameSerialA, answerTo(getRequest("42")));
}

TEST_F(GetCertificateTest, MissingSerialEmptyRepositoryAndRefusedKinds)
{
    const std::string missing =
        errorAnswer(errorObject("1", " Transação GetCertificateCommand - Parâmetro(serialNumber) é obrigatório"));
    Json::Value noSerial(Json::objectValue);
    noSerial["action"] = "getCertificate";
    EXPECT_EQ(missing, answerTo(noSerial));
    // Checked before any repository is made: an unknown kind does not change the answer.
    EXPECT_EQ(missing, answerTo(getRequest("", "NOKIND")));

    EXPECT_EQ(kNotFound, answerTo(getRequest("5")));                  // empty store
    EXPECT_EQ(kNotFound, answerTo(getRequest("5", "REPO")));          // no vault yet
    EXPECT_EQ(errorAnswer(errorObject("1", "std::exception")), answerTo(getRequest("5", "capi")));
    EXPECT_EQ(errorAnswer(errorObject("1", "Module not loaded")),
              answerTo(getRequest("5", "PKCS11", "/tmp/not-a-registered-module.so")));
}

TEST_F(GetCertificateTest, TokenCertificatesBySerial)
{
    ASSERT_NO_FATAL_FAILURE(requireTool("softhsm2-util", "softhsm2"));
    ASSERT_NO_FATAL_FAILURE(requireTool("pkcs11-tool", "opensc"));
    ASSERT_TRUE(boost::filesystem::exists(kSoftHsmModule)) << "install the package softhsm2";
    boost::filesystem::create_directories(env.softhsmTokens());
    const auto init =
        orvalis_test::runShell("softhsm2-util --init-token --free --label consulta --so-pin 0000 --pin 1234");
    ASSERT_EQ(0, init.exitCode) << init.err;
    int id = 1;
    for (const TestCert& c : {pki().person, pki().issuingCa, pki().sameSerialA, pki().sameSerialB}) {
        const std::string file = env.path("token.der");
        orvalis_test::writeFile(file, c.der());
        const std::string idText = "0" + std::to_string(id++);
        const auto written = orvalis_test::runShell(std::string("pkcs11-tool --module ") + kSoftHsmModule +
                                                    " --login --pin 1234 --write-object '" + file +
                                                    "' --type cert --id " + idText + " --label cert" + idText);
        ASSERT_EQ(0, written.exitCode) << written.err;
    }
    for (const std::string kind : {"PKCS11", "HARDWARE"}) {
        expectCertificate(pki().person, answerTo(getRequest("5", kind, kSoftHsmModule)));
        EXPECT_EQ(kNotFound, answerTo(getRequest("05", kind, kSoftHsmModule)));
    }
    // Of the two with serial 2a, one is answered (the token's object order decides which).
    const std::string answer = answerTo(getRequest("42", "PKCS11", kSoftHsmModule));
    EXPECT_TRUE(answer == resultAnswer(base64Of(pki().sameSerialA.der(), env.root())) ||
                answer == resultAnswer(base64Of(pki().sameSerialB.der(), env.root())))
        << answer;
    EXPECT_TRUE(si::storeContents("MY").empty());
}

TEST_F(GetCertificateTest, VaultCertificatesBySerial)
{
    kestro::signer::initOpenSslOnce();
    {
        kestro::signer::ext::OrvalisRepository vault;
        for (const TestCert& c : {pki().person, pki().company}) {
            std::istringstream in(c.pkcs12("p12", orvalis_test::P12Style::Modern, true));
            kestro::signer::ArchiveRepository archive(in, L"");
            archive.login(L"p12");
            vault.addPkcs12Entry(archive, L"senha da entrada", 1);
        }
    }
    expectCertificate(pki().person, answerTo(getRequest("5", "REPO")));
    EXPECT_EQ(kNotFound, answerTo(getRequest("256", "REPO")));
}

} // namespace
