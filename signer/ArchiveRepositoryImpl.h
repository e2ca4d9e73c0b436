#pragma once
// The shared content of an ArchiveRepository and the OpenSSL plumbing its operations share.
#include "signer/ArchiveRepository.h"
#include "signer/OpenSslPtr.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace kestro {
namespace signer {

struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

class ArchiveRepository::ArchiveRepositoryImpl {
public:
    Pkcs12Ptr pkcs12;                         // as loaded, or as last built by savePkcs12
    int state = Empty;
    std::wstring containerName;
    std::shared_ptr<EVP_PKEY> privateKey;     // also carries the public key
    X509Ptr certificate;                      // the one that belongs to the key
    X509StackPtr caCertificates;              // the chain; created on first use
    std::wstring name;

    bool hasKey() const { return privateKey != nullptr; }
    bool hasCertificate() const { return certificate != nullptr; }
};

namespace archive_detail {

// Throws ArchiveException with the text of the oldest error in OpenSSL's queue, or `fallback` when the
// queue is empty, and the OpenSSL function's name; the queue is emptied.
[[noreturn]] void throwOpenSslFailure(const char* function, const char* fallback = "");

// A password turned into 8-bit text for OpenSSL, wiped when it goes. Throws std::range_error for text
// that cannot be converted.
class NarrowPassword {
public:
    explicit NarrowPassword(const std::wstring& password);
    ~NarrowPassword();
    NarrowPassword(const NarrowPassword&) = delete;
    NarrowPassword& operator=(const NarrowPassword&) = delete;

    const char* c_str() const { return text_.c_str(); }
    int length() const { return static_cast<int>(text_.size()); }

private:
    std::string text_;
};

// A password callback for OpenSSL's PEM readers; `userdata` is a NarrowPassword. Never prompts.
int passwordCallback(char* buffer, int size, int rwflag, void* userdata);

// A memory BIO holding a copy of the text.
BioPtr memoryBio(const std::string& text);

} // namespace archive_detail

} // namespace signer
} // namespace kestro
