// The token repository against the fake module: what a real token cannot be made to do (no slots, a full
// memory, rejected calls, small key sizes, missing entry points) and exactly which calls reach the module.
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepository.h"
#include "tests/pkcs11/ExpectThrow.h"
#include "tests/pkcs11/Pkcs11TestSupport.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <memory>

namespace {

using namespace kestro::signer;
using pkcs11_test::FakeModule;
using pkcs11_test::messageOf;
using Bytes = Repository::Bytes;

class HardwareRepositoryFakeTest : public orvalis_test::TempEnvTest {
protected:
    HardwareRepositoryFakeTest() : fake(env) { fake.load(); }
    std::unique_ptr<HardwareRepository> open() { return std::make_unique<HardwareRepository>(fake.widePath()); }
    static KeyReference key(CK_OBJECT_HANDLE handle) { return std::make_shared<CK_OBJECT_HANDLE>(handle); }
    static Certificate certificate(const orvalis_test::TestCert& c)
    {
        const std::string der = c.der();
        return Certificate(reinterpret_cast<const unsigned char*>(der.data()), long(der.size()));
    }

    FakeModule fake;
};

TEST_F(HardwareRepositoryFakeTest, ConstructionFailuresFinaliseOnlyAfterASuccessfulInitialize)
{
    struct Case {
        const char* setting;
        unsigned long value;
        const char* message;
        unsigned long finalizeCalls;
    } cases[] = {
        {"slots", 0, "Error during initialization: No Slots Found", 1},
        {"rv:C_GetSlotList", CKR_DEVICE_REMOVED, "Error during initialization: CKR_DEVICE_REMOVED (getSlotList)", 1},
        {"rv:C_OpenSession", CKR_TOKEN_NOT_RECOGNIZED, "Error during initialization: CKR_TOKEN_NOT_RECOGNIZED (openSession)", 1},
        {"rv:C_Initialize", CKR_GENERAL_ERROR, "Error during initialization: CKR_GENERAL_ERROR", 0},
    };
    for (const Case& c : cases) {
        orvalis_test::TempEnv own;
        FakeModule module(own);
        module.load();
        module.set(c.setting, c.value);
        EXPECT_EQ(messageOf<InitializationException>([&] { HardwareRepository repository(module.widePath()); }),
                  c.message);
        EXPECT_EQ(module.calls("C_Finalize"), c.finalizeCalls) << c.message;
        EXPECT_EQ(module.get("initialized"), 0u) << c.message;
    }
}

TEST_F(HardwareRepositoryFakeTest, RefusedModuleTextPassesUnchanged)
{
    FakeModule refused(env, FakeModule::Kind::Complete, /*allow=*/false);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { HardwareRepository repository(refused.widePath()); }),
              "Module not loaded");
}

TEST_F(HardwareRepositoryFakeTest, FinalisesOnceAndNeverUnderANewerRepository)
{
    auto first = open();
    // A second repository while the first holds the module: the module refuses, nothing is finalised.
    EXPECT_EQ(messageOf<InitializationException>([&] { open(); }), "Error during initialization: (401)");
    EXPECT_EQ(fake.calls("C_Finalize"), 0u);
    first->login(L"1234");

    first->logout();
    EXPECT_EQ(fake.calls("C_Logout"), 1u);
    EXPECT_EQ(fake.calls("C_CloseSession"), 1u);
    EXPECT_EQ(fake.calls("C_Finalize"), 1u);

    auto second = open();
    second->login(L"1234");
    // The first one goes after the second was made: it neither closes nor finalises anything, and it can
    // no longer reach the token (its calls do not reach the module at all).
    EXPECT_EQ(messageOf<SignatureException>([&] { first->rawSignDigest("", Bytes{1, 2, 3}, key(5)); }),
              "Error at signing: CKR_CRYPTOKI_NOT_INITIALIZED (signInit)");
    EXPECT_EQ(fake.calls("C_SignInit"), 0u);
    first.reset();
    EXPECT_EQ(fake.calls("C_CloseSession"), 1u);
    EXPECT_EQ(fake.calls("C_Finalize"), 1u);
    EXPECT_EQ(second->rawSignDigest("", Bytes{1, 2, 3}, key(5)).size(), 128u);

    second.reset();
    EXPECT_EQ(fake.calls("C_CloseSession"), 2u);
    EXPECT_EQ(fake.calls("C_Finalize"), 2u);
}

TEST_F(HardwareRepositoryFakeTest, ClonesShareTheSessionAndTheLastOneCloses)
{
    auto repository = open();
    std::unique_ptr<Repository> clone(repository->clone());
    ASSERT_NE(dynamic_cast<HardwareRepository*>(clone.get()), nullptr);
    clone->login(L"1234");
    repository.reset();
    EXPECT_EQ(fake.calls("C_Finalize"), 0u);
    EXPECT_EQ(clone->rawDecrypt(Bytes(16, 7), key(9)).size(), 5u);  // shrunk to the length the token gave
    clone.reset();
    EXPECT_EQ(fake.calls("C_CloseSession"), 1u);
    EXPECT_EQ(fake.calls("C_Finalize"), 1u);
}

TEST_F(HardwareRepositoryFakeTest, LogoutFailureStillEndsTheSession)
{
    auto repository = open();
    // Not logged in: C_Logout answers CKR_USER_NOT_LOGGED_IN; session and library are closed all the same.
    EXPECT_EQ(messageOf<RepositoryAccessException>([&] { repository->logout(); }),
              "Error while doing login at repository: CKR_USER_NOT_LOGGED_IN");
    EXPECT_EQ(fake.calls("C_CloseSession"), 1u);
    EXPECT_EQ(fake.calls("C_Finalize"), 1u);
    EXPECT_EQ(messageOf<RepositoryAccessException>([&] { repository->logout(); }),
              "Error while doing login at repository: CKR_CRYPTOKI_NOT_INITIALIZED");
    repository.reset();
    EXPECT_EQ(fake.calls("C_Finalize"), 1u);
}

TEST_F(HardwareRepositoryFakeTest, PinCrossesAsUtf8)
{
    auto repository = open();
    EXPECT_EQ(messageOf<RepositoryAccessException>([&] { repository->login(L"S\u00e9nha\u00e7\u20ac\U0001F511"); }),
              "Error while doing login at repository: CKR_PIN_INCORRECT");
    EXPECT_EQ(fake.bytes("pin"), "S\xc3\xa9nha\xc3\xa7\xe2\x82\xac\xf0\x9f\x94\x91");
    // An empty PIN is an empty text, not the null pointer that asks some tokens for their PIN pad.
    EXPECT_EQ(messageOf<RepositoryAccessException>([&] { repository->login(L""); }),
              "Error while doing login at repository: CKR_PIN_INCORRECT");
    EXPECT_EQ(fake.get("pinNull"), 0u);
    repository->login(L"1234");
    repository->login(L"1234");  // CKR_USER_ALREADY_LOGGED_IN counts as success
    EXPECT_EQ(fake.calls("C_Login"), 4u);
    // A value that is no character never reaches the token.
    EXPECT_THROW(repository->login(std::wstring(1, wchar_t(0x110000))), std::range_error);
    EXPECT_EQ(fake.calls("C_Login"), 4u);
}

TEST_F(HardwareRepositoryFakeTest, ReturnValuesWithoutANameAreWrittenInDecimal)
{
    auto repository = open();
    struct Case {
        unsigned long rv;
        const char* message;
    } cases[] = {
        {CKR_FUNCTION_REJECTED, "Error at signing: (512) (sign)"},
        {CKR_CANCEL, "Error at signing: (1) (sign)"},
        {0x50, "Error at signing: CKR_FUNCTION_FAILED (sign)"},
        {CKR_KEY_FUNCTION_NOT_PERMITTED, "Error at signing: CKR_KEY_FUNCTION_NOT_PERMITTED (sign)"},
    };
    for (const Case& c : cases) {
        fake.force("C_Sign", c.rv);
        EXPECT_EQ(messageOf<SignatureException>([&] { repository->rawSignDigest("SHA256", Bytes(32, 1), key(3)); }),
                  c.message);
    }
    fake.force("C_Sign", CKR_OK);
    fake.force("C_Decrypt", CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(messageOf<DecryptionException>([&] { repository->rawDecrypt(Bytes(16, 1), key(3)); }),
              "Error at decrypting: (64) (decrypt)");
    fake.force("C_DecryptInit", CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(messageOf<DecryptionException>([&] { repository->rawDecrypt(Bytes(16, 1), key(3)); }),
              "Error at decrypting: CKR_KEY_HANDLE_INVALID (decryptInit)");
}

TEST_F(HardwareRepositoryFakeTest, DigestInfoCarriesTheNullParameter)
{
    auto repository = open();
    struct Case {
        const char* name;
        size_t length;
        std::string prefix;
    } cases[] = {
        {"SHA256", 32, std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19)},
        {"sha256", 32, std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19)},
        {"SHA1", 20, std::string("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15)},
        {"SHA384", 48, std::string("\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19)},
        {"SHA512", 64, std::string("\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19)},
        {"MD5", 16, std::string("\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10", 18)},
    };
    for (const Case& c : cases) {
        Bytes digest(c.length);
        for (size_t i = 0; i < digest.size(); ++i)
            digest[i] = static_cast<unsigned char>(i * 7);
        repository->rawSignDigest(c.name, digest, key(3));
        EXPECT_EQ(pkcs11_test::hex(fake.bytes("signed")), pkcs11_test::hex(c.prefix + pkcs11_test::asString(digest)))
            << c.name;
    }
    // Without a digest name the bytes are signed as given.
    repository->rawSignDigest("", Bytes{9, 8, 7}, key(3));
    EXPECT_EQ(fake.bytes("signed"), std::string("\x09\x08\x07"));
    EXPECT_EQ(messageOf<BaseException>([&] { repository->rawSignDigest("NO-SUCH-DIGEST", Bytes(32), key(3)); }),
              "Digest algorithm unknown");
}

TEST_F(HardwareRepositoryFakeTest, EmptySignatureStillEndsTheOperation)
{
    auto repository = open();
    fake.set("signLength", 0);
    EXPECT_TRUE(repository->rawSignDigest("", Bytes{1}, key(3)).empty());
    EXPECT_EQ(fake.get("signOpen"), 0u);
    fake.set("signLength", 128);
    EXPECT_EQ(repository->rawSignDigest("", Bytes{1}, key(3)).size(), 128u);
}

TEST_F(HardwareRepositoryFakeTest, TokenHashingNamesItsMechanisms)
{
    auto repository = open();
    HardwareRepository::tokenHashing = true;
    struct Reset {
        ~Reset() { HardwareRepository::tokenHashing = false; }
    } reset;
    // The data itself goes to the token, which hashes it.
    EXPECT_EQ(repository->rawSign(Bytes{'a', 'b', 'c'}, key(3), "sha256").size(), 128u);
    EXPECT_EQ(fake.bytes("signed"), "abc");
    EXPECT_EQ(messageOf<BaseException>([&] { repository->rawSign(Bytes{'a'}, key(3), "WHIRLPOOL"); }),
              "Digest algorithm unknown");
    fake.force("C_SignInit", CKR_MECHANISM_INVALID);
    EXPECT_EQ(messageOf<SignatureException>([&] { repository->rawSign(Bytes{'a'}, key(3), "MD2"); }),
              "Error at signing: CKR_MECHANISM_INVALID (signInit)");
}

TEST_F(HardwareRepositoryFakeTest, FullTokenIsReportedAsMemoryDeviceFull)
{
    auto repository = open();
    repository->login(L"1234");
    fake.force("C_GenerateKeyPair", CKR_DEVICE_MEMORY);
    EXPECT_EQ(messageOf<MemoryDeviceFullException>([&] { repository->generateKeyPair(L"chave", 2048); }),
              "Error during key pair generation: CKR_DEVICE_MEMORY (generateKeyPair)");
    fake.force("C_GenerateKeyPair", CKR_KEY_SIZE_RANGE);
    EXPECT_EQ(messageOf<KeyPairGenerationException>([&] { repository->generateKeyPair(L"chave", 2048); }),
              "Error during key pair generation: CKR_KEY_SIZE_RANGE (generateKeyPair)");

    const Certificate person = certificate(orvalis_test::standardPki().person);
    fake.force("C_CreateObject", CKR_DEVICE_MEMORY);
    EXPECT_EQ(messageOf<MemoryDeviceFullException>([&] { repository->addCertificate(person); }),
              "Error during key pair generation: CKR_DEVICE_MEMORY (createObject)");
    fake.force("C_CreateObject", CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_EQ(messageOf<CertificateAdditionException>([&] { repository->addCertificate(person); }),
              "Error at adding certificate: CKR_TOKEN_WRITE_PROTECTED (createObject)");
}

TEST_F(HardwareRepositoryFakeTest, TemplatesUseTheSizeOfCkUlong)
{
    auto repository = open();
    repository->login(L"1234");
    KeyPair first = repository->generateKeyPair(L"Chave \u00e7", 2048);
    EXPECT_EQ(fake.get("bitsLength"), sizeof(CK_ULONG));
    EXPECT_EQ(fake.get("bits"), 2048u);
    EXPECT_EQ(fake.bytes("keyLabel"), "Chave \xc3\xa7");
    const std::string firstId = fake.bytes("keyId");
    EXPECT_EQ(firstId.size(), 8u);
    ASSERT_TRUE(first.privateKey);
    EXPECT_EQ(*static_cast<CK_OBJECT_HANDLE*>(first.privateKey.get()), 201u);
    // Two keys made at once get different identifiers.
    repository->generateKeyPair(L"Chave \u00e7", 2048);
    EXPECT_NE(fake.bytes("keyId"), firstId);

    repository->enumerateCertificates(0xFF, [](const Certificate&) { return Repository::Then::Continue; });
    EXPECT_EQ(fake.get("classLength"), sizeof(CK_ULONG));
}

TEST_F(HardwareRepositoryFakeTest, CaCertificateIsStoredWithAnEmptyId)
{
    auto repository = open();
    const orvalis_test::TestCert& ca = orvalis_test::standardPki().issuingCa;
    EXPECT_TRUE(repository->addCertificate(certificate(ca)));
    EXPECT_EQ(fake.bytes("certId"), "");
    EXPECT_EQ(fake.calls("C_SetAttributeValue"), 0u);
    // The label: display name and validity of the certificate.
    const auto detail = certificate(ca).detail();
    EXPECT_EQ(fake.bytes("certLabel"), detail->subject + " (" + detail->validity.formatNotBefore("%d/%m/%Y") + " ~ " +
                                           detail->validity.formatNotAfter("%d/%m/%Y") + ")");
}

TEST_F(HardwareRepositoryFakeTest, EverySearchIsEndedAlsoWhenItFails)
{
    auto repository = open();
    fake.set("objects", 3);
    fake.force("C_FindObjects", CKR_DEVICE_ERROR);
    EXPECT_EQ(messageOf<CertificateSearchingException>([&] {
                  repository->enumerateCertificates(0xFF, [](const Certificate&) { return Repository::Then::Continue; });
              }),
              "Error while searching certificates at repository: CKR_DEVICE_ERROR (findObjects)");
    EXPECT_EQ(fake.calls("C_FindObjectsInit"), 1u);
    EXPECT_EQ(fake.calls("C_FindObjectsFinal"), 1u);

    // The same inside another operation.
    const Certificate person = certificate(orvalis_test::standardPki().person);
    EXPECT_EQ(messageOf<CertificateAdditionException>([&] { repository->addCertificate(person); }),
              "Error at adding certificate: Error while searching certificates at repository: CKR_DEVICE_ERROR "
              "(findObjects)");
    EXPECT_EQ(fake.calls("C_FindObjectsInit"), fake.calls("C_FindObjectsFinal"));

    // The next search starts cleanly: no search was left open.
    fake.force("C_FindObjects", CKR_OK);
    fake.set("objects", 0);
    repository->enumerateCertificates(0xFF, [](const Certificate&) { return Repository::Then::Continue; });
    EXPECT_EQ(fake.calls("C_FindObjectsInit"), fake.calls("C_FindObjectsFinal"));
}

TEST_F(HardwareRepositoryFakeTest, RsaKeySizeSupportByMaximumKeySize)
{
    auto repository = open();
    const struct {
        unsigned long maximum;
        int support;
    } cases[] = {{512, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}, {4096, 2}};
    for (const auto& c : cases) {
        fake.set("maxKeySize", c.maximum);
        EXPECT_EQ(repository->rsaKeySizeSupport(), c.support) << c.maximum;
    }
    fake.force("C_GetMechanismInfo", CKR_DEVICE_ERROR);
    EXPECT_EQ(messageOf<HardwareException>([&] { repository->rsaKeySizeSupport(); }),
              "CKR_DEVICE_ERROR (getMechanismInfo)");
}

TEST_F(HardwareRepositoryFakeTest, MissingEntryPointsFailWhenReached)
{
    FakeModule minimal(env, FakeModule::Kind::Minimal);
    auto repository = std::make_unique<HardwareRepository>(minimal.widePath());
    EXPECT_EQ(messageOf<RepositoryAccessException>([&] { repository->login(L"1234"); }),
              "Error while doing login at repository: CKR_FUNCTION_NOT_SUPPORTED");
    EXPECT_EQ(messageOf<CertificateSearchingException>([&] {
                  repository->enumerateCertificates(0xFF, [](const Certificate&) { return Repository::Then::Continue; });
              }),
              "Error while searching certificates at repository: CKR_FUNCTION_NOT_SUPPORTED (findObjectsInit)");
    EXPECT_EQ(messageOf<SignatureException>([&] { repository->rawSignDigest("SHA1", Bytes(20), key(1)); }),
              "Error at signing: CKR_FUNCTION_NOT_SUPPORTED (signInit)");
    EXPECT_EQ(messageOf<DecryptionException>([&] { repository->rawDecrypt(Bytes(20), key(1)); }),
              "Error at decrypting: CKR_FUNCTION_NOT_SUPPORTED (decryptInit)");
    EXPECT_EQ(messageOf<KeyPairGenerationException>([&] { repository->generateKeyPair(L"k", 2048); }),
              "Error during key pair generation: CKR_FUNCTION_NOT_SUPPORTED (generateKeyPair)");
    EXPECT_EQ(messageOf<HardwareException>([&] { repository->rsaKeySizeSupport(); }),
              "CKR_FUNCTION_NOT_SUPPORTED (getMechanismInfo)");
    // Without C_Logout, C_CloseSession and C_Finalize, logging out and destruction skip them.
    EXPECT_EQ(messageOf<RepositoryAccessException>([&] { repository->logout(); }),
              "Error while doing login at repository: CKR_FUNCTION_NOT_SUPPORTED");
    repository.reset();
}

} // namespace
