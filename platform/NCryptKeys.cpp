// CNG key storage: opening, signing, decrypting, deleting and releasing key handles.
#include "platform/StandInState.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace kplatform::standin::detail;

namespace {

// Looks up a key handle under the state lock; unknown handles and provider handles both give null.
// The copy returned keeps the key alive after the lock is released.
PKey keyOf(NCRYPT_KEY_HANDLE key)
{
    Guard g(state().mutex);
    auto it = state().ncryptKeys.find(key);
    return it == state().ncryptKeys.end() ? nullptr : it->second.key;
}

} // namespace

SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE key, void* paddingInfo, BYTE* hash, DWORD hashLength,
                               BYTE* signature, DWORD signatureLength, DWORD* result, DWORD flags)
{
    DWORD code = 0;
    // An injected code for this call's name is answered before any argument is checked.
    if (injected("NCryptSignHash", code))
        return static_cast<SECURITY_STATUS>(code);
    PKey pkey = keyOf(key);
    if (!pkey)
        return static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
    // A null hash is allowed only with a zero length.
    if (!result || (!hash && hashLength))
        return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    // Only RSA keys with PKCS#1 padding are handled: zero flags is a bad parameter, and any other
    // flag or a non-RSA key is unsupported.
    if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA || flags != BCRYPT_PAD_PKCS1)
        return static_cast<SECURITY_STATUS>(flags == 0 ? NTE_INVALID_PARAMETER : NTE_NOT_SUPPORTED);
    const EVP_MD* md = nullptr;
    const auto* padding = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(paddingInfo);
    // With an algorithm name the hash must be exactly that digest's size, e.g. 32 bytes for
    // SHA256, and OpenSSL wraps it in a DigestInfo. Without a name the hash bytes are signed as
    // they are.
    if (padding && padding->pszAlgId) {
        try {
            md = digestOfName(toUtf8(padding->pszAlgId));
        } catch (const std::exception&) {
        }
        if (!md)
            return static_cast<SECURITY_STATUS>(NTE_NOT_SUPPORTED);
        if (hashLength != static_cast<DWORD>(EVP_MD_get_size(md)))
            return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    }
    const DWORD size = static_cast<DWORD>(EVP_PKEY_get_size(pkey.get()));
    // A null signature asks for the length: the key size in bytes, 256 for a 2048-bit key.
    if (!signature) {
        *result = size;
        return 0;
    }
    if (signatureLength < size)
        return static_cast<SECURITY_STATUS>(NTE_BUFFER_TOO_SMALL);
    std::shared_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
    std::size_t out = size;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        (md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) ||
        EVP_PKEY_sign(ctx.get(), signature, &out, hash, hashLength) <= 0) {
        ERR_clear_error();
        return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    }
    *result = static_cast<DWORD>(out);
    return 0;
}

SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE key, BYTE* input, DWORD inputLength, void* paddingInfo,
                              BYTE* output, DWORD outputLength, DWORD* result, DWORD flags)
{
    DWORD code = 0;
    if (injected("NCryptDecrypt", code))
        return static_cast<SECURITY_STATUS>(code);
    PKey pkey = keyOf(key);
    if (!pkey)
        return static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
    // No padding structure is accepted; the PKCS#1 flag alone chooses the padding.
    if (!result || (!input && inputLength) || paddingInfo)
        return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA || flags != NCRYPT_PAD_PKCS1_FLAG)
        return static_cast<SECURITY_STATUS>(flags == 0 ? NTE_INVALID_PARAMETER : NTE_NOT_SUPPORTED);
    const DWORD size = static_cast<DWORD>(EVP_PKEY_get_size(pkey.get()));
    // The size query answers the key size, the most that decryption can yield.
    if (!output) {
        *result = size;
        return 0;
    }
    // Decryption goes into a buffer of key size first, so the real plaintext length is known
    // before the caller's buffer is checked.
    std::vector<unsigned char> plain(size);
    std::size_t out = plain.size();
    std::shared_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), plain.data(), &out, input, inputLength) <= 0) {
        ERR_clear_error();
        return static_cast<SECURITY_STATUS>(NTE_BAD_DATA);
    }
    SECURITY_STATUS status = 0;
    // A buffer that is too small still gets the needed length in *result.
    if (outputLength < out)
        status = static_cast<SECURITY_STATUS>(NTE_BUFFER_TOO_SMALL);
    else
        std::memcpy(output, plain.data(), out);
    // The temporary plaintext is wiped whether or not it was copied.
    OPENSSL_cleanse(plain.data(), plain.size());
    *result = static_cast<DWORD>(out);
    return status;
}

SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE object)
{
    DWORD code = 0;
    // The handle is erased even when a failure is injected, so a caller that sees the failure has
    // still lost the handle.
    const bool injectedFailure = injected("NCryptFreeObject", code);
    Guard g(state().mutex);
    const bool found = state().ncryptKeys.erase(object) > 0;
    if (injectedFailure)
        return static_cast<SECURITY_STATUS>(code);
    return found ? 0 : static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
}

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* provider, LPCWSTR providerName, DWORD flags)
{
    DWORD code = 0;
    if (injected("NCryptOpenStorageProvider", code))
        return static_cast<SECURITY_STATUS>(code);
    // *provider is zeroed after the argument check, so every later failure leaves it zero.
    if (!provider || flags != 0)
        return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    *provider = 0;
    try {
        // Only the software key storage provider name, or no name, is accepted; text that cannot
        // be converted is a bad parameter.
        if (providerName && toUtf8(providerName) != "Microsoft Software Key Storage Provider")
            return static_cast<SECURITY_STATUS>(NTE_BAD_PROVIDER);
    } catch (const std::exception&) {
        return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    }
    // A provider is an entry with no key in the same table as key handles. This lets NCryptOpenKey
    // and NCryptDeleteKey tell the two apart, and lets NCryptFreeObject free either kind.
    const std::uintptr_t h = newHandle();
    Guard g(state().mutex);
    state().ncryptKeys[h] = NKeyObject();
    *provider = h;
    return 0;
}

SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key, LPCWSTR keyName,
                              DWORD legacyKeySpec, DWORD flags)
{
    DWORD code = 0;
    if (injected("NCryptOpenKey", code))
        return static_cast<SECURITY_STATUS>(code);
    if (!key || !keyName || legacyKeySpec != 0 || flags != 0)
        return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    *key = 0;
    {
        // The lock covers only the provider check and is released before the key is opened.
        Guard g(state().mutex);
        auto it = state().ncryptKeys.find(provider);
        if (it == state().ncryptKeys.end() || it->second.key)
            return static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
    }
    KeyProvInfo info;
    try {
        info.container = toUtf8(keyName);
    } catch (const std::exception&) {
        return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
    }
    // openNcryptKey answers zero and sets error when it cannot open the container, for example
    // NTE_BAD_KEYSET for a missing key.
    DWORD error = 0;
    *key = openNcryptKey(info, error);
    return *key ? 0 : static_cast<SECURITY_STATUS>(error);
}

SECURITY_STATUS NCryptDeleteKey(NCRYPT_KEY_HANDLE key, DWORD flags)
{
    DWORD code = 0;
    if (injected("NCryptDeleteKey", code))
        return static_cast<SECURITY_STATUS>(code);
    Guard g(state().mutex);
    auto it = state().ncryptKeys.find(key);
    if (it == state().ncryptKeys.end() || !it->second.key)
        return static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
    // Flags are checked only after the handle, so a bad handle is reported ahead of bad flags.
    if (flags != 0)
        return static_cast<SECURITY_STATUS>(NTE_BAD_FLAGS);
    // When the key file cannot be removed the handle stays open; only success erases it.
    if (std::remove(it->second.file.c_str()) != 0)
        return static_cast<SECURITY_STATUS>(NTE_FAIL);
    state().ncryptKeys.erase(it);
    return 0;
}
