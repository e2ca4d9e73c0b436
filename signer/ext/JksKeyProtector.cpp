#include "signer/ext/JksKeyProtector.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace kestro {
namespace signer {
namespace ext {
namespace {

const char* const kKeyProtectorOid = "1.3.6.1.4.1.42.2.17.1.1";
const size_t kSaltLength = 20;
const size_t kDigestLength = 20;

using SigPtr = std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)>;

Bytes sha1(const Bytes& a, const unsigned char* b, size_t bLen)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Bytes out(kDigestLength);
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b, bLen) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != kDigestLength)
        throw JksFormatError("SHA-1 is not available");
    return out;
}

// XOR of `data` with the keystream SHA-1(password + previous), starting from the salt.
Bytes applyKeystream(const Bytes& passwordBytes, const unsigned char* salt, const unsigned char* data, size_t len)
{
    Bytes out(len);
    Bytes digest(salt, salt + kSaltLength);
    for (size_t done = 0; done < len; done += kDigestLength) {
        digest = sha1(passwordBytes, digest.data(), digest.size());
        for (size_t i = 0; i < kDigestLength && done + i < len; ++i)
            out[done + i] = data[done + i] ^ digest[i];
    }
    return out;
}

ObjPtr protectorOid()
{
    ObjPtr oid(OBJ_txt2obj(kKeyProtectorOid, 1), ASN1_OBJECT_free);
    if (!oid)
        throw JksFormatError("cannot build the key protector's identifier");
    return oid;
}

} // namespace

Bytes protectPrivateKey(const Bytes& pkcs8, const std::string& password)
{
    Bytes pwd = javaPasswordBytes(password);
    struct Wipe {
        Bytes& b;
        ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipe{pwd};

    Bytes blob(kSaltLength);
    if (RAND_bytes(blob.data(), int(kSaltLength)) != 1)
        throw JksFormatError("cannot draw a random salt");
    Bytes encrypted = applyKeystream(pwd, blob.data(), pkcs8.data(), pkcs8.size());
    blob.insert(blob.end(), encrypted.begin(), encrypted.end());
    Bytes check = sha1(pwd, pkcs8.data(), pkcs8.size());
    blob.insert(blob.end(), check.begin(), check.end());

    SigPtr sig(X509_SIG_new(), X509_SIG_free);
    if (!sig)
        throw JksFormatError("out of memory");
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* octets = nullptr;
    X509_SIG_getm(sig.get(), &alg, &octets);
    ObjPtr oid = protectorOid();
    if (X509_ALGOR_set0(alg, oid.get(), V_ASN1_NULL, nullptr) != 1)
        throw JksFormatError("cannot set the key protector's identifier");
    oid.release();
    if (ASN1_OCTET_STRING_set(octets, blob.data(), int(blob.size())) != 1)
        throw JksFormatError("out of memory");
    int len = i2d_X509_SIG(sig.get(), nullptr);
    if (len <= 0)
        throw JksFormatError("cannot encode the protected key");
    Bytes der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_X509_SIG(sig.get(), &p);
    return der;
}

std::optional<Bytes> recoverPrivateKey(const Bytes& encryptedKeyInfo, const std::string& password)
{
    const unsigned char* p = encryptedKeyInfo.data();
    SigPtr sig(d2i_X509_SIG(nullptr, &p, long(encryptedKeyInfo.size())), X509_SIG_free);
    if (!sig)
        throw JksFormatError("protected key is not an EncryptedPrivateKeyInfo");
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* octets = nullptr;
    X509_SIG_get0(sig.get(), &alg, &octets);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    if (OBJ_cmp(oid, protectorOid().get()) != 0)
        throw JksFormatError("private key protected with an unsupported algorithm");
    const unsigned char* blob = ASN1_STRING_get0_data(octets);
    size_t blobLen = size_t(ASN1_STRING_length(octets));
    if (blobLen < kSaltLength + kDigestLength)
        throw JksFormatError("protected key too short");

    Bytes pwd = javaPasswordBytes(password);
    struct Wipe {
        Bytes& b;
        ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipe{pwd};
    size_t keyLen = blobLen - kSaltLength - kDigestLength;
    Bytes key = applyKeystream(pwd, blob, blob + kSaltLength, keyLen);
    Bytes check = sha1(pwd, key.data(), key.size());
    if (CRYPTO_memcmp(check.data(), blob + kSaltLength + keyLen, kDigestLength) != 0) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    return key;
}

} // namespace ext
} // namespace signer
} // namespace kestro
