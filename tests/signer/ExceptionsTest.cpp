#include "signer/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kestro::signer;

namespace {

struct PrefixCase {
    const char* name;
    std::function<std::string(const std::string&)> make;
    const char* prefix;
};

template <typename E>
std::function<std::string(const std::string&)> maker() {
    return [](const std::string& detail) {
        try {
            throw E(detail);
        } catch (const BaseException& e) {
            return std::string(e.what());
        }
    };
}

} // namespace

TEST(SignerExceptions, EachKindPutsItsPrefixBeforeTheDetail) {
    const PrefixCase cases[] = {
        {"Initialization", maker<InitializationException>(), "Error during initialization: "},
        {"Searching", maker<CertificateSearchingException>(), "Error while searching certificates at repository: "},
        {"KeyPairGeneration", maker<KeyPairGenerationException>(), "Error during key pair generation: "},
        {"MemoryDeviceFull", maker<MemoryDeviceFullException>(), "Error during key pair generation: "},
        {"Signature", maker<SignatureException>(), "Error at signing: "},
        {"Addition", maker<CertificateAdditionException>(), "Error at adding certificate: "},
        {"RepositoryAccess", maker<RepositoryAccessException>(), "Error while doing login at repository: "},
        {"Serialization", maker<SerializationException>(), "Error while serializing: "},
        {"Decryption", maker<DecryptionException>(), "Error at decrypting: "},
        {"NotFound", maker<CertificateNotFoundException>(), "Certificate not found: "},
        {"Extraction", maker<CertificateExtractionException>(), "Error while extracting certificate: "},
        {"Encryption", maker<EncryptionException>(), "Error at encrypting: "},
        {"KeyPairFileNotFound", maker<ext::KeyPairFileNotFoundException>(), "Key Pair file not found: "},
        {"PasswordChange", maker<ext::PasswordChangeException>(), "Password change problem: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make("detalhe"), std::string(c.prefix) + "detalhe");
        EXPECT_EQ(c.make(""), c.prefix);  // trailing blank kept
    }
    EXPECT_STREQ(BaseException("Name Entry Not Found").what(), "Name Entry Not Found");
}

TEST(SignerExceptions, SameDetailSameMessageButTheTypeTellsThemApart) {
    MemoryDeviceFullException full("CKR_DEVICE_MEMORY");
    KeyPairGenerationException generation("CKR_DEVICE_MEMORY");
    EXPECT_STREQ(full.what(), generation.what());
    const BaseException& asBase = full;
    EXPECT_EQ(dynamic_cast<const KeyPairGenerationException*>(&asBase), nullptr);
}

TEST(SignerExceptions, RethrownCopyKeepsOnePrefix) {
    try {
        try {
            throw SignatureException("CKR_PIN_INCORRECT");
        } catch (const SignatureException& e) {
            throw SignatureException(e);
        }
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Error at signing: CKR_PIN_INCORRECT");
    }
}

TEST(SignerExceptions, HardwareExceptionNamesTheReturnValue) {
    struct Case {
        unsigned long value;
        const char* label;
        const char* message;
    } cases[] = {
        {0xA0, "", "CKR_PIN_INCORRECT"},
        {0xA0, nullptr, "CKR_PIN_INCORRECT"},
        {0x31, "createObject", "CKR_DEVICE_MEMORY (createObject)"},
        {0x50, "", "CKR_FUNCTION_FAILED"},
        {0x6, "", "CKR_FUNCTION_FAILED"},
        {0x2, "", "CKR_HOST_MEMORY"},
        {0x105, "", "CKR_USER_TOO_MANY_TYPES"},
        {0x150, "", "CKR_BUFFER_TOO_SMALL"},
        {0x190, "", "CKR_CRYPTOKI_NOT_INITIALIZED"},
        {0x1, "", "(1)"},
        {0x200, "sign", "(512) (sign)"},
        {0x191, "", "(401)"},
        {0x104, "", "(260)"},  // between two named values
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(HardwareException(c.value, c.label).what(), c.message) << c.value;
    }
    EXPECT_EQ(HardwareException(0x31, "x").returnValue(), 0x31u);
}

TEST(SignerExceptions, ArchiveAndCapiAppendTheFunctionOnlyWhenNamed) {
    EXPECT_STREQ(ArchiveException("mac verify failure", "PKCS12_parse").what(), "mac verify failure (PKCS12_parse)");
    EXPECT_STREQ(ArchiveException("texto", "").what(), "texto");
    EXPECT_STREQ(ArchiveException("texto", nullptr).what(), "texto");
    EXPECT_STREQ(CapiException(L"  Acesso negado.\r\n", "CryptExportKey").what(), "Acesso negado. (CryptExportKey)");
    EXPECT_STREQ(CapiException(L"Não encontrado\n", "").what(), "Não encontrado");
    EXPECT_STREQ(CapiException(L" \r\n", "").what(), "");
}
