#pragma once
// The library's RSA public-key record, its conversions to and from OpenSSL keys, and verification.
#include <openssl/evp.h>

#include <vector>

namespace kestro {
namespace signer {

struct RsaPublicKey {
    std::vector<unsigned char> modulus;   // big-endian unsigned
    std::vector<unsigned char> exponent;  // big-endian unsigned
    std::vector<unsigned char> keyId;     // filled only by the token repository

    // Same modulus bytes and numerically equal exponents.
    bool operator==(const RsaPublicKey& other) const;
    bool operator!=(const RsaPublicKey& other) const { return !(*this == other); }
};

// Modulus and public exponent of an RSA key (public or private). Throws BaseException
// "Cannot get RSA key from private key", "Cannot extract modulus" or "Cannot extract exponent".
RsaPublicKey rsaPublicKeyFromKey(const EVP_PKEY* key);

// A new OpenSSL key holding the RSA public key; owned by the caller (wrap it in EvpKeyPtr).
// Throws BaseException when the key cannot be built.
EVP_PKEY* rsaPublicKeyToKey(const RsaPublicKey& key);

// PKCS#1 v1.5 verification. With a digest name, `expected` is the digest; with an empty name the
// recovered bytes must equal `expected`. Throws SignatureException
// "Algoritmo de hash não identificado" for an unknown digest name.
bool verifyRsaSignature(const RsaPublicKey& key, const std::vector<unsigned char>& signature,
                        const char* digestName, const std::vector<unsigned char>& expected);

} // namespace signer
} // namespace kestro
