#include "signer/ext/JksCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>

namespace kestro {
namespace signer {
namespace ext {

JksCertificate::JksCertificate(std::string type, Bytes encoded) : type_(std::move(type)), encoded_(std::move(encoded))
{
    if (type_ != "X.509")
        return;
    const unsigned char* p = encoded_.data();
    X509* cert = d2i_X509(nullptr, &p, long(encoded_.size()));
    if (cert && p == encoded_.data() + encoded_.size())
        x509_.reset(cert, X509_free);
    else
        X509_free(cert);
}

std::optional<JksCertificate> JksCertificate::fromX509(X509* cert)
{
    int len = cert ? i2d_X509(cert, nullptr) : 0;
    if (len <= 0)
        return std::nullopt;
    Bytes der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    JksCertificate c("X.509", std::move(der));
    if (!c.x509())
        return std::nullopt;
    return c;
}

std::optional<JksCertificate> JksCertificate::fromPem(const std::string& text)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
    if (!bio)
        return std::nullopt;
    if (text.find("-----BEGIN") != std::string::npos) {
        std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                         X509_free);
        return fromX509(cert.get());
    }
    // Base64 of the DER, blanks and line ends allowed.
    std::string b64;
    std::copy_if(text.begin(), text.end(), std::back_inserter(b64),
                 [](unsigned char c) { return !std::isspace(c); });
    if (b64.empty() || b64.size() % 4 != 0)
        return std::nullopt;
    Bytes der(b64.size() / 4 * 3);
    int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
    if (n < 0)
        return std::nullopt;
    size_t pad = size_t(std::count(b64.end() - 2, b64.end(), '='));
    der.resize(size_t(n) - pad);
    JksCertificate c("X.509", std::move(der));
    if (!c.x509())
        return std::nullopt;
    return c;
}

std::string JksCertificate::pem() const
{
    if (!x509_)
        return std::string();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), x509_.get()) != 1)
        return std::string();
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(len));
}

std::string JksCertificate::serialNumberHex() const
{
    if (!x509_)
        return std::string();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509_.get());
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    const unsigned char* d = ASN1_STRING_get0_data(serial);
    for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
        hex.push_back(digits[d[i] >> 4]);
        hex.push_back(digits[d[i] & 0x0F]);
    }
    return hex;
}

} // namespace ext
} // namespace signer
} // namespace kestro
