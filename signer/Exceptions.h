#pragma once
// Exceptions of the signer library. Each BaseException subclass stores a fixed English prefix
// followed by the detail text; copies keep the message unchanged.
#include <exception>
#include <string>

namespace kestro {
namespace signer {

class BaseException : public std::exception {
public:
    explicit BaseException(std::string message);
    ~BaseException() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

#define KESTRO_PREFIXED_EXCEPTION(Name)                \
    class Name : public BaseException {                \
    public:                                            \
        explicit Name(const std::string& detail);      \
        ~Name() override;                              \
    }

KESTRO_PREFIXED_EXCEPTION(InitializationException);        // "Error during initialization: "
KESTRO_PREFIXED_EXCEPTION(CertificateSearchingException);  // "Error while searching certificates at repository: "
KESTRO_PREFIXED_EXCEPTION(KeyPairGenerationException);     // "Error during key pair generation: "
KESTRO_PREFIXED_EXCEPTION(MemoryDeviceFullException);      // same prefix as KeyPairGenerationException
KESTRO_PREFIXED_EXCEPTION(SignatureException);             // "Error at signing: "
KESTRO_PREFIXED_EXCEPTION(CertificateAdditionException);   // "Error at adding certificate: "
KESTRO_PREFIXED_EXCEPTION(RepositoryAccessException);      // "Error while doing login at repository: "
KESTRO_PREFIXED_EXCEPTION(SerializationException);         // "Error while serializing: "
KESTRO_PREFIXED_EXCEPTION(DecryptionException);            // "Error at decrypting: "
KESTRO_PREFIXED_EXCEPTION(CertificateNotFoundException);   // "Certificate not found: "
KESTRO_PREFIXED_EXCEPTION(CertificateExtractionException); // "Error while extracting certificate: "
KESTRO_PREFIXED_EXCEPTION(EncryptionException);            // "Error at encrypting: "

namespace ext {
KESTRO_PREFIXED_EXCEPTION(KeyPairFileNotFoundException);   // "Key Pair file not found: "
KESTRO_PREFIXED_EXCEPTION(PasswordChangeException);        // "Password change problem: "
} // namespace ext

#undef KESTRO_PREFIXED_EXCEPTION

// A PKCS#11 return value other than CKR_OK: its CKR_ name, then " (label)" when the label is not empty.
class HardwareException : public std::exception {
public:
    HardwareException(unsigned long returnValue, const char* label);
    ~HardwareException() override;
    const char* what() const noexcept override;
    unsigned long returnValue() const { return returnValue_; }

    // The CKR_ name of a return value, or "(" + decimal value + ")" for one without a name here.
    static std::string returnValueName(unsigned long returnValue);

private:
    unsigned long returnValue_;
    std::string message_;
};

// An OpenSSL failure: the text, then " (function)" when the function name is not empty.
class ArchiveException : public std::exception {
public:
    ArchiveException(const std::string& text, const char* function);
    ~ArchiveException() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

// A system failure: the system text narrowed and trimmed, then " (function)" when the name is not empty.
class CapiException : public std::exception {
public:
    CapiException(const std::wstring& systemText, const char* function);
    ~CapiException() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

} // namespace signer
} // namespace kestro
