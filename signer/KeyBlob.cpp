#include "signer/KeyBlob.h"

#include "signer/OpenSslPtr.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace kestro {
namespace signer {

namespace {

constexpr unsigned char kPublicKeyBlob = 6;
constexpr unsigned char kPrivateKeyBlob = 7;
constexpr std::uint32_t kMagicRsaPublic = 0x31415352;   // "RSA1"
constexpr std::uint32_t kMagicRsaPrivate = 0x32415352;  // "RSA2"
constexpr std::uint32_t kMagicDsaPublic = 0x31535344;   // "DSS1"
constexpr std::uint32_t kMagicDsaPrivate = 0x32535344;  // "DSS2"
constexpr std::size_t kHeaderLength = 16;
constexpr std::size_t kDsaSmallLength = 20;

// Error-queue entries carry this source name.
constexpr const char* kSource = "SystemRepository";

struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamFree>;

std::uint32_t readWord(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void queueError(int reason, int line, const char* function) {
    ERR_new();
    ERR_set_debug(kSource, line, function);
    ERR_set_error(ERR_LIB_PEM, reason, nullptr);
}

std::size_t fullBytes(std::uint32_t bitLength) { return (static_cast<std::size_t>(bitLength) + 7) / 8; }
std::size_t halfBytes(std::uint32_t bitLength) { return (static_cast<std::size_t>(bitLength) + 15) / 16; }

std::size_t expectedMaterialLength(const BlobHeader& header, bool isPublic) {
    const std::size_t nbyte = fullBytes(header.bitLength);
    const std::size_t hnbyte = halfBytes(header.bitLength);
    if (header.isDsa) {
        return isPublic ? 44 + 3 * nbyte : 64 + 2 * nbyte;
    }
    return isPublic ? 4 + nbyte : 4 + 2 * nbyte + 5 * hnbyte;
}

EVP_PKEY* keyFromParams(const char* type, ParamBldPtr& builder, bool isPublic) {
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, isPublic ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    return key;
}

bool push(OSSL_PARAM_BLD* builder, const char* name, const BignumPtr& number) {
    return number && OSSL_PARAM_BLD_push_BN(builder, name, number.get()) == 1;
}

} // namespace

BIGNUM* readLittleEndianNumber(const unsigned char*& cursor, std::size_t length) {
    BIGNUM* number = BN_lebin2bn(cursor, static_cast<int>(length), nullptr);
    cursor += length;
    return number;
}

BlobHeader readBlobHeader(const unsigned char*& cursor, std::size_t length, int& expectPublic) {
    if (length < kHeaderLength) {
        throw std::runtime_error("Invalid length of key");
    }
    const unsigned char* p = cursor;
    if (p[0] == kPublicKeyBlob) {
        if (expectPublic == 0) {
            throw std::runtime_error("Expecting private key");
        }
        expectPublic = 1;
    } else if (p[0] == kPrivateKeyBlob) {
        if (expectPublic == 1) {
            throw std::runtime_error("Expecting public key");
        }
        expectPublic = 0;
    } else {
        throw std::runtime_error("Invalid key type");
    }
    if (p[1] != 2) {
        throw std::runtime_error("Invalid version");
    }
    BlobHeader header;
    header.magic = readWord(p + 8);
    header.bitLength = readWord(p + 12);
    switch (header.magic) {
    case kMagicDsaPublic:
        header.isDsa = true;
        [[fallthrough]];
    case kMagicRsaPublic:
        if (expectPublic == 0) {
            throw std::runtime_error("Expecting private key");
        }
        break;
    case kMagicDsaPrivate:
        header.isDsa = true;
        [[fallthrough]];
    case kMagicRsaPrivate:
        if (expectPublic == 1) {
            throw std::runtime_error("Expecting public key");
        }
        break;
    default:
        throw std::runtime_error("Invalid magic number");
    }
    cursor += kHeaderLength;
    return header;
}

EVP_PKEY* blobToRsa(const unsigned char*& cursor, std::uint32_t bitLength, bool isPublic) {
    const std::size_t nbyte = fullBytes(bitLength);
    const std::size_t hnbyte = halfBytes(bitLength);
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    BignumPtr e(BN_new());
    bool ok = builder && e && BN_set_word(e.get(), readWord(cursor)) == 1;
    cursor += 4;
    BignumPtr n(readLittleEndianNumber(cursor, nbyte));
    ok = ok && push(builder.get(), OSSL_PKEY_PARAM_RSA_N, n) && push(builder.get(), OSSL_PKEY_PARAM_RSA_E, e);
    BignumPtr p, q, dmp1, dmq1, iqmp, d;
    if (!isPublic) {
        p.reset(readLittleEndianNumber(cursor, hnbyte));
        q.reset(readLittleEndianNumber(cursor, hnbyte));
        dmp1.reset(readLittleEndianNumber(cursor, hnbyte));
        dmq1.reset(readLittleEndianNumber(cursor, hnbyte));
        iqmp.reset(readLittleEndianNumber(cursor, hnbyte));
        d.reset(readLittleEndianNumber(cursor, nbyte));
        ok = ok && push(builder.get(), OSSL_PKEY_PARAM_RSA_D, d) &&
             push(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) && push(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) &&
             push(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1) &&
             push(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1) &&
             push(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp);
    }
    EVP_PKEY* key = ok ? keyFromParams("RSA", builder, isPublic) : nullptr;
    if (key == nullptr) {
        queueError(ERR_R_MALLOC_FAILURE, 394, "B2I_RSA");
    }
    return key;
}

EVP_PKEY* blobToDsa(const unsigned char*& cursor, std::uint32_t bitLength, bool isPublic) {
    const std::size_t nbyte = fullBytes(bitLength);
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    BignumPtr p(readLittleEndianNumber(cursor, nbyte));
    BignumPtr q(readLittleEndianNumber(cursor, kDsaSmallLength));
    BignumPtr g(readLittleEndianNumber(cursor, nbyte));
    BignumPtr x, y;
    bool ok = builder && p && q && g;
    if (isPublic) {
        y.reset(readLittleEndianNumber(cursor, nbyte));
    } else {
        x.reset(readLittleEndianNumber(cursor, kDsaSmallLength));
        BnCtxPtr ctx(BN_CTX_new());
        y.reset(BN_new());
        ok = ok && x && ctx && y && BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get()) == 1;
    }
    ok = ok && push(builder.get(), OSSL_PKEY_PARAM_FFC_P, p) && push(builder.get(), OSSL_PKEY_PARAM_FFC_Q, q) &&
         push(builder.get(), OSSL_PKEY_PARAM_FFC_G, g) && push(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, y) &&
         (isPublic || push(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, x));
    EVP_PKEY* key = ok ? keyFromParams("DSA", builder, isPublic) : nullptr;
    if (key == nullptr) {
        queueError(ERR_R_MALLOC_FAILURE, 349, "B2I_DSS");
    }
    return key;
}

EVP_PKEY* privateKeyFromBlob(const unsigned char* blob, std::size_t length) {
    try {
        const unsigned char* cursor = blob;
        int expectPublic = 0;
        const BlobHeader header = readBlobHeader(cursor, length, expectPublic);
        const bool isPublic = expectPublic == 1;
        if (length - kHeaderLength < expectedMaterialLength(header, isPublic)) {
            queueError(PEM_R_KEYBLOB_TOO_SHORT, 134, "DO_B2I");
            return nullptr;
        }
        return header.isDsa ? blobToDsa(cursor, header.bitLength, isPublic)
                            : blobToRsa(cursor, header.bitLength, isPublic);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

} // namespace signer
} // namespace kestro
