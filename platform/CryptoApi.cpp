// CryptoAPI key containers, keys, hashes and signatures.
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/StandInState.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace kplatform::standin::detail;

namespace {

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

std::string exportMarker(const std::string& container, DWORD keySpec)
{
    return capiContainerFolder(container) + "/" + std::to_string(keySpec) + ".noexport";
}

ProviderObject* findProvider(HCRYPTPROV provider)
{
    auto it = state().providers.find(provider);
    return it == state().providers.end() ? nullptr : &it->second;
}

// The key of a specification in a provider's container (or its verify context); null when absent.
std::pair<PKey, bool> userKey(const ProviderObject& p, DWORD keySpec)
{
    if (p.verifyContext) {
        auto it = p.ephemeral.find(keySpec);
        return it == p.ephemeral.end() ? std::make_pair(PKey(), false) : it->second;
    }
    PKey key = loadKey(capiKeyFile(p.container, keySpec));
    return {key, key && !fileExists(exportMarker(p.container, keySpec))};
}

HCRYPTKEY newKeyHandle(HCRYPTPROV provider, DWORD keySpec, PKey key, bool exportable)
{
    std::uintptr_t h = newHandle();
    state().keys[h] = KeyObject{provider, keySpec, std::move(key), exportable};
    return h;
}

void removeTree(const std::string& folder)
{
    for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        std::remove((folder + "/" + std::to_string(spec) + ".p8").c_str());
        std::remove((folder + "/" + std::to_string(spec) + ".noexport").c_str());
    }
    ::rmdir(folder.c_str());
}

bool bnParam(EVP_PKEY* key, const char* name, std::size_t size, std::vector<unsigned char>& out)
{
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn))
        return false;
    const std::size_t at = out.size();
    out.resize(at + size);
    const bool ok = BN_bn2lebinpad(bn, out.data() + at, static_cast<int>(size)) == static_cast<int>(size);
    BN_clear_free(bn);
    return ok;
}

void putLe32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

} // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags)
{
    DWORD code = 0;
    if (injected("CryptAcquireContextW", code))
        return fail(code);
    if (!provider)
        return fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    try {
        if (providerType != PROV_RSA_FULL && providerType != PROV_RSA_AES)
            return fail(NTE_BAD_PROV_TYPE);
        if (!isKnownCapiProvider(toUtf8(providerName), providerType))
            return fail(NTE_KEYSET_NOT_DEF);
        const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT;
        if (flags & ~known)
            return fail(NTE_BAD_FLAGS);
        Guard g(state().mutex);
        ProviderObject p;
        if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
            p.verifyContext = true;
        } else {
            p.container = toUtf8(container);
            const std::string folder = capiContainerFolder(p.container);
            if (folder.empty())
                return fail(NTE_BAD_KEYSET_PARAM);
            const bool exists = fileExists(folder);
            if (flags & CRYPT_DELETEKEYSET) {
                if (!exists)
                    return fail(NTE_BAD_KEYSET);
                removeTree(folder);
                return TRUE;
            }
            if (flags & CRYPT_NEWKEYSET) {
                if (exists)
                    return fail(NTE_EXISTS);
                kplatform::makeFolders(folder);
            } else if (!exists) {
                return fail(NTE_BAD_KEYSET);
            }
        }
        std::uintptr_t h = newHandle();
        state().providers[h] = std::move(p);
        *provider = h;
        return TRUE;
    } catch (const std::range_error&) {
        return fail(NTE_BAD_KEYSET_PARAM);
    } catch (const std::exception&) {
        return fail(NTE_FAIL);
    }
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    DWORD code = 0;
    const bool injectedFailure = injected("CryptReleaseContext", code);
    Guard g(state().mutex);
    const bool found = state().providers.erase(provider) > 0;
    if (injectedFailure)
        return fail(code);
    if (!found)
        return fail(NTE_BAD_UID);
    if (flags != 0)
        return fail(NTE_BAD_FLAGS);
    return TRUE;
}

BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key)
{
    DWORD code = 0;
    if (injected("CryptGenKey", code))
        return fail(code);
    Guard g(state().mutex);
    ProviderObject* p = findProvider(provider);
    if (!p)
        return fail(NTE_BAD_UID);
    if (!key)
        return fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    DWORD keySpec = 0;
    if (algorithm == AT_SIGNATURE || algorithm == CALG_RSA_SIGN)
        keySpec = AT_SIGNATURE;
    else if (algorithm == AT_KEYEXCHANGE || algorithm == CALG_RSA_KEYX)
        keySpec = AT_KEYEXCHANGE;
    else
        return fail(NTE_BAD_ALGID);
    unsigned bits = flags >> 16;
    if (bits == 0)
        bits = 2048;
    if (bits < 512 || bits > 16384 || (flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED)))
        return fail(NTE_BAD_FLAGS);
    EVP_PKEY* made = EVP_RSA_gen(bits);
    if (!made)
        return fail(NTE_FAIL);
    PKey generated(made, EVP_PKEY_free);
    const bool exportable = flags & CRYPT_EXPORTABLE;
    try {
        if (p->verifyContext) {
            p->ephemeral[keySpec] = {generated, exportable};
        } else {
            saveKey(capiKeyFile(p->container, keySpec), generated.get());
            const std::string marker = exportMarker(p->container, keySpec);
            if (exportable)
                std::remove(marker.c_str());
            else
                kplatform::writeFileAtomically(marker, std::string(), 0600);
        }
    } catch (const std::exception&) {
        return fail(NTE_FAIL);
    }
    *key = newKeyHandle(provider, keySpec, generated, exportable);
    return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key)
{
    DWORD code = 0;
    if (injected("CryptGetUserKey", code))
        return fail(code);
    Guard g(state().mutex);
    ProviderObject* p = findProvider(provider);
    if (!p)
        return fail(NTE_BAD_UID);
    if (!key)
        return fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE)
        return fail(NTE_BAD_KEY);
    auto found = userKey(*p, keySpec);
    if (!found.first) {
        // A key file that is there but cannot be read is not the same as no key.
        const bool present = !p->verifyContext && fileExists(capiKeyFile(p->container, keySpec));
        return fail(present ? NTE_KEYSET_ENTRY_BAD : NTE_NO_KEY);
    }
    *key = newKeyHandle(provider, keySpec, found.first, found.second);
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key)
{
    DWORD code = 0;
    const bool injectedFailure = injected("CryptDestroyKey", code);
    Guard g(state().mutex);
    const bool found = state().keys.erase(key) > 0;
    if (injectedFailure)
        return fail(code);
    return found ? TRUE : fail(NTE_BAD_KEY);
}

BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* length)
{
    DWORD code = 0;
    if (injected("CryptExportKey", code))
        return fail(code);
    Guard g(state().mutex);
    auto it = state().keys.find(key);
    if (it == state().keys.end())
        return fail(NTE_BAD_KEY);
    if (exportKey != 0)
        return fail(NTE_BAD_KEY);
    if (flags != 0)
        return fail(NTE_BAD_FLAGS);
    if (!length)
        return fail(ERROR_INVALID_PARAMETER);
    if (blobType != PRIVATEKEYBLOB && blobType != PUBLICKEYBLOB)
        return fail(NTE_BAD_TYPE);
    const KeyObject& k = it->second;
    if (blobType == PRIVATEKEYBLOB && !k.exportable)
        return fail(NTE_BAD_KEY_STATE);
    EVP_PKEY* pkey = k.key.get();
    const unsigned bits = static_cast<unsigned>(EVP_PKEY_get_bits(pkey));
    const std::size_t nbyte = (bits + 7) / 8, hnbyte = (bits + 15) / 16;
    BIGNUM* e = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e))
        return fail(NTE_BAD_KEY);
    const BN_ULONG exponent = BN_get_word(e);
    BN_free(e);
    if (exponent > 0xFFFFFFFFul)
        return fail(NTE_BAD_KEY);

    std::vector<unsigned char> blob;
    blob.push_back(static_cast<unsigned char>(blobType));
    blob.push_back(CUR_BLOB_VERSION);
    blob.push_back(0);
    blob.push_back(0);
    putLe32(blob, k.keySpec == AT_KEYEXCHANGE ? CALG_RSA_KEYX : CALG_RSA_SIGN);
    putLe32(blob, blobType == PRIVATEKEYBLOB ? 0x32415352 : 0x31415352);  // "RSA2" / "RSA1"
    putLe32(blob, bits);
    putLe32(blob, static_cast<std::uint32_t>(exponent));
    bool ok = bnParam(pkey, OSSL_PKEY_PARAM_RSA_N, nbyte, blob);
    if (blobType == PRIVATEKEYBLOB) {
        ok = ok && bnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, hnbyte, blob) &&
             bnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, hnbyte, blob) &&
             bnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, hnbyte, blob) &&
             bnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, hnbyte, blob) &&
             bnParam(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, hnbyte, blob) &&
             bnParam(pkey, OSSL_PKEY_PARAM_RSA_D, nbyte, blob);
    }
    struct Wipe {
        std::vector<unsigned char>& b;
        ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipe{blob};
    if (!ok)
        return fail(NTE_BAD_KEY);
    const DWORD needed = static_cast<DWORD>(blob.size());
    if (!data) {
        *length = needed;
        return TRUE;
    }
    if (*length < needed) {
        *length = needed;
        return fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, blob.data(), blob.size());
    *length = needed;
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash)
{
    DWORD code = 0;
    if (injected("CryptCreateHash", code))
        return fail(code);
    Guard g(state().mutex);
    if (!findProvider(provider))
        return fail(NTE_BAD_UID);
    if (!hash)
        return fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    if (key != 0)
        return fail(NTE_BAD_KEY);
    if (flags != 0)
        return fail(NTE_BAD_FLAGS);
    const EVP_MD* md = digestOfAlgId(algorithm);
    if (!md)
        return fail(NTE_BAD_ALGID);
    std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr))
        return fail(NTE_FAIL);
    std::uintptr_t h = newHandle();
    state().hashes[h] = HashObject{provider, algorithm, ctx, false};
    *hash = h;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags)
{
    DWORD code = 0;
    if (injected("CryptHashData", code))
        return fail(code);
    Guard g(state().mutex);
    auto it = state().hashes.find(hash);
    if (it == state().hashes.end())
        return fail(NTE_BAD_HASH);
    if (flags != 0)
        return fail(NTE_BAD_FLAGS);
    if (it->second.finished)
        return fail(NTE_BAD_HASH_STATE);
    if (length && !data)
        return fail(ERROR_INVALID_PARAMETER);
    if (!EVP_DigestUpdate(it->second.ctx.get(), data, length))
        return fail(NTE_FAIL);
    return TRUE;
}

BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR, DWORD flags, BYTE* signature, DWORD* length)
{
    DWORD code = 0;
    if (injected("CryptSignHashW", code))
        return fail(code);
    Guard g(state().mutex);
    auto it = state().hashes.find(hash);
    if (it == state().hashes.end())
        return fail(NTE_BAD_HASH);
    if (flags != 0)
        return fail(NTE_BAD_FLAGS);
    if (!length)
        return fail(ERROR_INVALID_PARAMETER);
    HashObject& h = it->second;
    ProviderObject* p = findProvider(h.provider);
    if (!p)
        return fail(NTE_BAD_UID);
    if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE)
        return fail(NTE_BAD_KEY);
    PKey key = userKey(*p, keySpec).first;
    if (!key)
        return fail(NTE_NO_KEY);
    const DWORD size = static_cast<DWORD>(EVP_PKEY_get_size(key.get()));
    if (!signature) {
        *length = size;
        return TRUE;
    }
    if (*length < size) {
        *length = size;
        return fail(ERROR_MORE_DATA);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    std::shared_ptr<EVP_MD_CTX> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!copy || !EVP_MD_CTX_copy_ex(copy.get(), h.ctx.get()) || !EVP_DigestFinal_ex(copy.get(), digest, &digestLength))
        return fail(NTE_FAIL);
    std::shared_ptr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    std::size_t out = size;
    if (!pctx || EVP_PKEY_sign_init(pctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(pctx.get(), digestOfAlgId(h.algorithm)) <= 0 ||
        EVP_PKEY_sign(pctx.get(), signature, &out, digest, digestLength) <= 0)
        return fail(NTE_FAIL);
    std::reverse(signature, signature + out);  // CryptoAPI writes signatures little-endian
    h.finished = true;
    *length = static_cast<DWORD>(out);
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash)
{
    DWORD code = 0;
    const bool injectedFailure = injected("CryptDestroyHash", code);
    Guard g(state().mutex);
    const bool found = state().hashes.erase(hash) > 0;
    if (injectedFailure)
        return fail(code);
    return found ? TRUE : fail(NTE_BAD_HASH);
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT context, DWORD flags, void* parameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* handle, DWORD* keySpec,
                                       BOOL* callerMustFree)
{
    DWORD code = 0;
    if (injected("CryptAcquireCertificatePrivateKey", code))
        return fail(code);
    Guard g(state().mutex);
    ContextObject* object = findContext(context);
    if (!object || !handle || parameters)
        return fail(E_INVALIDARG);
    *handle = 0;
    const bool onlyOrPrefer = flags & (CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG);
    const bool allowNcrypt = onlyOrPrefer || (flags & CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG);
    const bool cache = flags & CRYPT_ACQUIRE_CACHE_FLAG;
    try {
        Properties props = contextProperties(*object);
        if (!props.keyProv)
            return fail(CRYPT_E_NO_KEY_PROPERTY);
        const KeyProvInfo& info = *props.keyProv;
        const bool cngKey = info.provType == 0;
        if (!cngKey && !isKnownCapiProvider(info.provider, info.provType))
            return fail(NTE_KEYSET_NOT_DEF);
        if (cngKey && !allowNcrypt)
            return fail(NTE_BAD_PROV_TYPE);
        const bool useNcrypt = cngKey || onlyOrPrefer;
        const DWORD spec = cngKey ? CERT_NCRYPT_KEY_SPEC : info.keySpec;
        if (cache && object->cached && object->cached->ncrypt == useNcrypt) {
            *handle = object->cached->handle;
            if (keySpec)
                *keySpec = object->cached->keySpec;
            if (callerMustFree)
                *callerMustFree = FALSE;
            return TRUE;
        }
        DWORD error = 0;
        std::uintptr_t h = 0;
        if (useNcrypt) {
            h = openNcryptKey(info, error);
        } else {
            h = openCapiProvider(info.container, error);
            if (h && !loadKey(capiKeyFile(info.container, info.keySpec))) {
                state().providers.erase(h);
                h = 0;
                error = NTE_NO_KEY;
            }
        }
        if (!h)
            return fail(error);
        const bool keep = cache && !object->cached;
        if (keep)
            object->cached = CachedKey{useNcrypt, h, spec};
        *handle = h;
        if (keySpec)
            *keySpec = spec;
        if (callerMustFree)
            *callerMustFree = keep ? FALSE : TRUE;
        return TRUE;
    } catch (const std::exception&) {
        return fail(NTE_BAD_KEYSET_PARAM);
    }
}
