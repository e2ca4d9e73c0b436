#include "signer/RsaPublicKey.h"

#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "signer/OpenSslSetup.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace kestro {
namespace signer {

namespace {

struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

std::vector<unsigned char> withoutLeadingZeros(const std::vector<unsigned char>& bytes) {
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; });
    return std::vector<unsigned char>(first, bytes.end());
}

bool numberToBytes(const EVP_PKEY* key, const char* name, std::vector<unsigned char>& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || raw == nullptr) {
        return false;
    }
    BignumPtr number(raw);
    out.assign((BN_num_bits(number.get()) + 7) / 8, 0);
    return BN_bn2binpad(number.get(), out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
}

} // namespace

bool RsaPublicKey::operator==(const RsaPublicKey& other) const {
    return modulus == other.modulus && withoutLeadingZeros(exponent) == withoutLeadingZeros(other.exponent);
}

RsaPublicKey rsaPublicKeyFromKey(const EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        throw BaseException("Cannot get RSA key from private key");
    }
    RsaPublicKey result;
    if (!numberToBytes(key, OSSL_PKEY_PARAM_RSA_N, result.modulus)) {
        throw BaseException("Cannot extract modulus");
    }
    if (!numberToBytes(key, OSSL_PKEY_PARAM_RSA_E, result.exponent)) {
        throw BaseException("Cannot extract exponent");
    }
    return result;
}

EVP_PKEY* rsaPublicKeyToKey(const RsaPublicKey& key) {
    BignumPtr n(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr));
    BignumPtr e(BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        throw BaseException("Cannot build RSA public key");
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* result = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &result, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || result == nullptr) {
        throw BaseException("Cannot build RSA public key");
    }
    return result;
}

bool verifyRsaSignature(const RsaPublicKey& key, const std::vector<unsigned char>& signature,
                        const char* digestName, const std::vector<unsigned char>& expected) {
    initOpenSslOnce();
    const bool recover = digestName == nullptr || *digestName == '\0';
    const EVP_MD* md = nullptr;
    if (!recover) {
        const int nid = OBJ_txt2nid(digestName);
        if (nid == NID_undef) {
            throw SignatureException("Algoritmo de hash não identificado");
        }
        md = EVP_get_digestbynid(nid);
        if (md == nullptr) {
            return false;
        }
    }
    EvpKeyPtr publicKey(rsaPublicKeyToKey(key));
    EvpKeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    bool ok = false;
    if (recover) {
        std::vector<unsigned char> recovered(key.modulus.size() + 1);
        size_t size = recovered.size();
        ok = ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &size, signature.data(), signature.size()) == 1;
        ok = ok && size == expected.size() && std::equal(expected.begin(), expected.end(), recovered.begin());
    } else {
        ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
             EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), expected.data(), expected.size()) == 1;
    }
    if (!ok) {
        ERR_clear_error();
    }
    return ok;
}

} // namespace signer
} // namespace kestro
