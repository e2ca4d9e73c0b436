#include "signer/Exceptions.h"

#include <boost/locale/encoding_utf.hpp>

#include <utility>

namespace kestro {
namespace signer {

BaseException::BaseException(std::string message) : message_(std::move(message)) {}
BaseException::~BaseException() = default;
const char* BaseException::what() const noexcept { return message_.c_str(); }

#define KESTRO_DEFINE_PREFIXED(Name, prefix)                                 \
    Name::Name(const std::string& detail) : BaseException(prefix + detail) {} \
    Name::~Name() = default;

KESTRO_DEFINE_PREFIXED(InitializationException, std::string("Error during initialization: "))
KESTRO_DEFINE_PREFIXED(CertificateSearchingException, std::string("Error while searching certificates at repository: "))
KESTRO_DEFINE_PREFIXED(KeyPairGenerationException, std::string("Error during key pair generation: "))
KESTRO_DEFINE_PREFIXED(MemoryDeviceFullException, std::string("Error during key pair generation: "))
KESTRO_DEFINE_PREFIXED(SignatureException, std::string("Error at signing: "))
KESTRO_DEFINE_PREFIXED(CertificateAdditionException, std::string("Error at adding certificate: "))
KESTRO_DEFINE_PREFIXED(RepositoryAccessException, std::string("Error while doing login at repository: "))
KESTRO_DEFINE_PREFIXED(SerializationException, std::string("Error while serializing: "))
KESTRO_DEFINE_PREFIXED(DecryptionException, std::string("Error at decrypting: "))
KESTRO_DEFINE_PREFIXED(CertificateNotFoundException, std::string("Certificate not found: "))
KESTRO_DEFINE_PREFIXED(CertificateExtractionException, std::string("Error while extracting certificate: "))
KESTRO_DEFINE_PREFIXED(EncryptionException, std::string("Error at encrypting: "))

namespace ext {
KESTRO_DEFINE_PREFIXED(KeyPairFileNotFoundException, std::string("Key Pair file not found: "))
KESTRO_DEFINE_PREFIXED(PasswordChangeException, std::string("Password change problem: "))
} // namespace ext

#undef KESTRO_DEFINE_PREFIXED

namespace {

std::string withFunction(std::string text, const char* function) {
    if (function != nullptr && *function != '\0') {
        text += " (";
        text += function;
        text += ")";
    }
    return text;
}

struct ReturnValueName {
    unsigned long value;
    const char* name;
};

const ReturnValueName kReturnValueNames[] = {
    {0x2, "CKR_HOST_MEMORY"},
    {0x5, "CKR_GENERAL_ERROR"},
    {0x6, "CKR_FUNCTION_FAILED"},
    {0x7, "CKR_ARGUMENTS_BAD"},
    {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
    {0x11, "CKR_ATTRIBUTE_SENSITIVE"},
    {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x30, "CKR_DEVICE_ERROR"},
    {0x31, "CKR_DEVICE_MEMORY"},
    {0x32, "CKR_DEVICE_REMOVED"},
    {0x50, "CKR_FUNCTION_FAILED"},
    {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x60, "CKR_KEY_HANDLE_INVALID"},
    {0x62, "CKR_KEY_SIZE_RANGE"},
    {0x63, "CKR_KEY_TYPE_INCONSISTENT"},
    {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {0x70, "CKR_MECHANISM_INVALID"},
    {0x71, "CKR_MECHANISM_PARAM_INVALID"},
    {0x82, "CKR_OBJECT_HANDLE_INVALID"},
    {0x90, "CKR_OPERATION_ACTIVE"},
    {0xA0, "CKR_PIN_INCORRECT"},
    {0xA3, "CKR_PIN_EXPIRED"},
    {0xA4, "CKR_PIN_LOCKED"},
    {0xB0, "CKR_SESSION_CLOSED"},
    {0xB3, "CKR_SESSION_HANDLE_INVALID"},
    {0xB5, "CKR_SESSION_READ_ONLY"},
    {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"},
    {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
    {0xD1, "CKR_TEMPLATE_INCONSISTENT"},
    {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0xE2, "CKR_TOKEN_WRITE_PROTECTED"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
    {0x101, "CKR_USER_NOT_LOGGED_IN"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    {0x103, "CKR_USER_TYPE_INVALID"},
    {0x105, "CKR_USER_TOO_MANY_TYPES"},
    {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
};

std::string trimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string HardwareException::returnValueName(unsigned long returnValue) {
    for (const auto& entry : kReturnValueNames) {
        if (entry.value == returnValue) {
            return entry.name;
        }
    }
    return "(" + std::to_string(returnValue) + ")";
}

HardwareException::HardwareException(unsigned long returnValue, const char* label)
    : returnValue_(returnValue), message_(withFunction(returnValueName(returnValue), label)) {}
HardwareException::~HardwareException() = default;
const char* HardwareException::what() const noexcept { return message_.c_str(); }

ArchiveException::ArchiveException(const std::string& text, const char* function)
    : message_(withFunction(text, function)) {}
ArchiveException::~ArchiveException() = default;
const char* ArchiveException::what() const noexcept { return message_.c_str(); }

CapiException::CapiException(const std::wstring& systemText, const char* function)
    : message_(withFunction(trimBlanks(boost::locale::conv::utf_to_utf<char>(systemText)), function)) {}
CapiException::~CapiException() = default;
const char* CapiException::what() const noexcept { return message_.c_str(); }

} // namespace signer
} // namespace kestro
