#include "signer/ext/JksPrivateKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace kestro {
namespace signer {
namespace ext {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)>;

} // namespace

std::optional<Bytes> pkcs8FromPem(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    // No password: an encrypted block fails instead of prompting.
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                   : nullptr,
               EVP_PKEY_free);
    InfoPtr info(key ? EVP_PKEY2PKCS8(key.get()) : nullptr, PKCS8_PRIV_KEY_INFO_free);
    int len = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : 0;
    if (len <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p);
    return der;
}

std::string pkcs8ToPem(const Bytes& pkcs8)
{
    const unsigned char* p = pkcs8.data();
    InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(pkcs8.size())), PKCS8_PRIV_KEY_INFO_free);
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!info || !bio || PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio.get(), info.get()) != 1) {
        ERR_clear_error();
        return std::string();
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, size_t(len));
    OPENSSL_cleanse(data, size_t(len));
    return pem;
}

} // namespace ext
} // namespace signer
} // namespace kestro
