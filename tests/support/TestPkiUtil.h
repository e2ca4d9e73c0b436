#pragma once
// Small OpenSSL helpers shared by the test PKI sources.
#include <openssl/bio.h>
#include <openssl/err.h>

#include <memory>
#include <string>

namespace orvalis_test {
namespace pki {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
// Owns an OpenSSL object: Unique<X509, X509_free>.
template <typename T, auto Free>
using Unique = std::unique_ptr<T, Deleter<Free>>;

// ": " + the queued OpenSSL error texts (and clears the queue); empty when the queue is empty.
inline std::string opensslErrors()
{
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        out += out.empty() ? ": " : "; ";
        out += buf;
    }
    return out;
}

inline std::string bioText(BIO* bio)
{
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

} // namespace pki
} // namespace orvalis_test
