#include "signer/OpenSslSetup.h"

#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>

namespace kestro {
namespace signer {

namespace {

OSSL_PROVIDER* defaultProvider = nullptr;
OSSL_PROVIDER* legacyProvider = nullptr;

// Runs before OpenSSL's own clean-up (registered later), so both providers are torn down.
void unloadProviders() {
    if (legacyProvider != nullptr) {
        OSSL_PROVIDER_unload(legacyProvider);
    }
    if (defaultProvider != nullptr) {
        OSSL_PROVIDER_unload(defaultProvider);
    }
    legacyProvider = nullptr;
    defaultProvider = nullptr;
}

} // namespace

void initOpenSslOnce() {
    static const bool done = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_ADD_ALL_DIGESTS,
                            nullptr);
        // Loading "legacy" explicitly stops "default" from loading by itself, so load both.
        // Old PKCS#12 files need the legacy ciphers; without that module they stay unreadable.
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit(unloadProviders);
        ERR_clear_error();
        return true;
    }();
    (void)done;
}

std::vector<unsigned char> digestByName(const unsigned char* data, std::size_t length, const char* digestName) {
    initOpenSslOnce();
    // No name is no digest: the null digest would make a signature over nothing.
    const EVP_MD* md = (digestName == nullptr || *digestName == '\0') ? nullptr : EVP_get_digestbyname(digestName);
    if (md == nullptr) {
        throw SignatureException("Invalid option for hash");
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        throw SignatureException("Cannot start digest process (EVP_DigestInit)");
    }
    if (EVP_DigestUpdate(ctx.get(), data, length) != 1) {
        throw SignatureException("Cannot digest data (EVP_DigestUpdate)");
    }
    std::vector<unsigned char> result(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), result.data(), &size) != 1) {
        throw SignatureException("Cannot finalize digest (EVP_DigestFinal)");
    }
    result.resize(size);
    return result;
}

} // namespace signer
} // namespace kestro
