// Requests whose key pair lives on a SoftHSM2 token and in the store stand-in's key container: the
// request verifies, and its public key is the one the token or the container holds.
#include "platform/StandInHooks.h"
#include "signer/HardwareRepository.h"
#include "signer/SystemRepository.h"
#include "tests/pkcs11/Pkcs11TestSupport.h"
#include "tests/requests/RequestCheck.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kestro::signer;
using orvalis_test::runShell;
using pkcs11_test::SoftHsm;
using request_test::checkRequest;
using request_test::CheckedRequest;
using request_test::sectionAfter;

const std::vector<SubjectEntry> kSubject = {{"C", "", "BR"}, {"O", "", "ICP-Brasil"}, {"CN", "", "MARIA DA CONCEIÇÃO"}};
const std::vector<SanEntry> kSan = {{"subjectAltName", "1", "", "maria@exemplo.com.br", {}},
                                    {"subjectAltName", "0", "2.16.76.1.3.1", "15031980123456789091098765432100000001234567DETRRJ", {}}};

std::string publicKeyPemOf(const std::string& derPath, bool publicOnly)
{
    const auto r = runShell(std::string("openssl pkey -inform DER ") + (publicOnly ? "-pubin " : "") + "-in " + derPath +
                            " -pubout");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

class TokenRequestTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SoftHsm::installed());
        SoftHsm::initToken();
    }
};

TEST_F(TokenRequestTest, RequestSignedOnTheTokenCarriesTheTokensKey)
{
    HardwareRepository token(pkcs11_test::wide(pkcs11_test::kSoftHsmModule));
    token.login(L"1234");
    const CheckedRequest checked =
        checkRequest(env, token.createCertificateRequest(L"Pedido de Maria", kSubject, kSan, 2048), "token");
    EXPECT_EQ(checked.verifyExit, 0) << checked.verifyErr;
    EXPECT_EQ(checked.subject, "subject=C=BR, O=ICP-Brasil, CN=MARIA DA CONCEIÇÃO\n");
    EXPECT_EQ(sectionAfter(checked.text, "X509v3 Subject Alternative Name"),
              "email:maria@exemplo.com.br, othername: 2.16.76.1.3.1::15031980123456789091098765432100000001234567DETRRJ\n");

    // The key pair stays on the token under the request's name; its public half is the request's.
    const std::string objects = SoftHsm::objects();
    EXPECT_NE(objects.find("Private Key Object; RSA"), std::string::npos) << objects;
    EXPECT_NE(objects.find("label:      Pedido de Maria"), std::string::npos) << objects;
    SoftHsm::tool("--read-object --type pubkey --label 'Pedido de Maria' -o " + env.path("token-pub.der"), false);
    EXPECT_EQ(checked.publicKeyPem, publicKeyPemOf(env.path("token-pub.der"), true));

    const CheckedRequest byDefault = checkRequest(env, token.createDefaultCertificateRequest(L"Padrão", 1024), "default");
    EXPECT_EQ(byDefault.verifyExit, 0) << byDefault.verifyErr;
    EXPECT_NE(byDefault.text.find("Public-Key: (1024 bit)"), std::string::npos);
    token.logout();
}

class StoreRequestTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { kplatform::standin::reset(); }
    void TearDown() override { kplatform::standin::reset(); }
};

TEST_F(StoreRequestTest, RequestSignedByTheKeyContainerCarriesItsKey)
{
    namespace si = kplatform::standin;
    SystemRepository store;
    const CheckedRequest checked =
        checkRequest(env, store.createCertificateRequest(L"pedido-ção", kSubject, kSan, 2048), "store");
    EXPECT_EQ(checked.verifyExit, 0) << checked.verifyErr;
    EXPECT_EQ(checked.subject, "subject=C=BR, O=ICP-Brasil, CN=MARIA DA CONCEIÇÃO\n");
    const std::string keyFile = si::keyFile(si::KeyKind::CryptoApi, "pedido-ção", 2);
    ASSERT_TRUE(orvalis_test::pathExists(keyFile));
    EXPECT_EQ(checked.publicKeyPem, publicKeyPemOf(keyFile, false));
}

} // namespace
