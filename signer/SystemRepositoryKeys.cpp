// Key pairs and private-key operations of the store repository: CryptoAPI containers and CNG keys.
#include "signer/SystemRepository.h"

#include "host/base/TextConversion.h"
#include "signer/Exceptions.h"
#include "signer/KeyBlob.h"
#include "signer/OpenSslPtr.h"
#include "signer/SystemRepositoryImpl.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace kestro {
namespace signer {

namespace {

ALG_ID algorithmOf(const char* hashName)
{
    const std::string name = hashName ? hashName : "";
    if (name == "SHA1") return CALG_SHA1;
    if (name == "SHA256") return CALG_SHA_256;
    if (name == "SHA384") return CALG_SHA_384;
    if (name == "SHA512") return CALG_SHA_512;
    return 0;
}

WindowsPrivateKeyRef& refOf(const KeyReference& key)
{
    if (!key)
        throw std::runtime_error("No private key");
    return *static_cast<WindowsPrivateKeyRef*>(key.get());
}

void releaseProvider(WindowsPrivateKeyRef& ref)
{
    if (ref.mustFree && ref.cryptProv) {
        CryptReleaseContext(ref.cryptProv, 0);
        ref.cryptProv = 0;
    }
}

void releaseNcryptKey(WindowsPrivateKeyRef& ref)
{
    if (ref.mustFree && ref.ncryptKey) {
        NCryptFreeObject(ref.ncryptKey);
        ref.ncryptKey = 0;
    }
}

// The private key of a CryptoAPI key handle as an OpenSSL key (null when the blob is too short).
EVP_PKEY* exportPrivateKey(HCRYPTKEY key)
{
    DWORD length = 0;
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length))
        checkFailedCall({}, "CryptExportKey");
    std::vector<unsigned char> blob(length);
    struct Wipe {
        std::vector<unsigned char>& b;
        ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipe{blob};
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &length))
        checkFailedCall({}, "CryptExportKey");
    return privateKeyFromBlob(blob.data(), std::min<std::size_t>(length, blob.size()));
}

} // namespace

WindowsPrivateKeyRef::~WindowsPrivateKeyRef()
{
    if (!mustFree || (!ncryptKey && !cryptProv))
        return;
    const DWORD saved = GetLastError();
    if (ncryptKey)
        NCryptFreeObject(ncryptKey);
    if (cryptProv)
        CryptReleaseContext(cryptProv, 0);
    SetLastError(saved);
}

KeyPair SystemRepository::generateKeyPair(const std::wstring& containerName, int)
{
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    try {
        if (containerName.find(L'\0') != std::wstring::npos)
            throw std::runtime_error("Invalid key container name");
        if (!CryptAcquireContextW(&provider, containerName.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                  CRYPT_NEWKEYSET)) {
            SetLastError(0);
            if (!CryptAcquireContextW(&provider, containerName.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0))
                checkFailedCall({}, "CryptAcquireContext");
            // The existing container gets a new key, unless a certificate uses the one it holds.
            if (impl_->capiContainerLinked(containerName))
                throw std::runtime_error("The key container holds the key of an installed certificate");
        }
        if (!CryptGenKey(provider, AT_SIGNATURE, 0x08000000 | CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED, &key))
            checkFailedCall({}, "CryptGenKey");
        EvpKeyPtr exported(exportPrivateKey(key));
        if (!exported)
            throw std::runtime_error("Could not create EVP_PKEY structure");
        std::shared_ptr<EVP_PKEY> privateKey(exported.release(), EVP_PKEY_free);
        KeyPair pair{rsaPublicKeyFromKey(privateKey.get()), nullptr};
        impl_->pendingKeyPairs.push_back(ArchiveRepository(privateKey, containerName, L""));
        CryptDestroyKey(key);
        key = 0;
        auto ref = std::make_shared<WindowsPrivateKeyRef>();
        ref->cryptProv = provider;
        ref->keySpec = AT_SIGNATURE;
        ref->mustFree = TRUE;
        provider = 0;
        pair.privateKey = ref;
        return pair;
    } catch (const std::exception& e) {
        if (key)
            CryptDestroyKey(key);
        if (provider)
            CryptReleaseContext(provider, 0);
        throw KeyPairGenerationException(e.what());
    }
}

KeyReference SystemRepository::getPrivateKey(const Certificate& certificate)
{
    PCCERT_CONTEXT context = impl_->locate(certificate.fingerprint()).second;
    auto ref = std::make_shared<WindowsPrivateKeyRef>();
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    if (CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &handle, &keySpec,
                                          &mustFree)) {
        ref->ncryptKey = handle;
    } else {
        SetLastError(0);
        mustFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(context, 0, nullptr, &handle, &keySpec, &mustFree))
            checkFailedCall({}, "CryptAcquireCertificatePrivateKey");
        ref->cryptProv = handle;
    }
    ref->keySpec = keySpec;
    ref->mustFree = mustFree;
    return ref;
}

Repository::Bytes SystemRepository::rawSign(const Bytes& data, const KeyReference& key, const char* hashName)
{
    WindowsPrivateKeyRef& ref = refOf(key);
    if (ref.ncryptKey)
        return Repository::rawSign(data, key, hashName);
    HCRYPTHASH hash = 0;
    try {
        if (!CryptCreateHash(ref.cryptProv, algorithmOf(hashName), 0, 0, &hash))
            checkFailedCall({}, "CryptCreateHash");
        if (!CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0))
            checkFailedCall({}, "CryptHashData");
        DWORD length = 0;
        if (!CryptSignHashW(hash, ref.keySpec, nullptr, 0, nullptr, &length))
            checkFailedCall({}, "CryptSignHash");
        Bytes signature(length);
        if (!CryptSignHashW(hash, ref.keySpec, nullptr, 0, signature.data(), &length))
            checkFailedCall({}, "CryptSignHash");
        signature.resize(std::min<std::size_t>(length, signature.size()));
        std::reverse(signature.begin(), signature.end());  // CryptoAPI writes little-endian
        const HCRYPTHASH done = hash;
        hash = 0;
        if (!CryptDestroyHash(done))
            checkFailedCall({}, "CryptDestroyHash");
        releaseProvider(ref);
        return signature;
    } catch (...) {
        if (hash)
            CryptDestroyHash(hash);
        releaseProvider(ref);
        throw;
    }
}

Repository::Bytes SystemRepository::rawSignDigest(const char* hashName, const Bytes& digest, const KeyReference& key)
{
    WindowsPrivateKeyRef* ref = nullptr;
    try {
        ref = &refOf(key);
        std::wstring algorithm;
        BCRYPT_PKCS1_PADDING_INFO padding{nullptr};
        void* paddingInfo = nullptr;
        if (hashName && *hashName) {
            algorithm = OrvalisLibrary::wideStringConverter.from_bytes(hashName);
            padding.pszAlgId = algorithm.c_str();
            paddingInfo = &padding;
        }
        Bytes input = digest;
        DWORD length = 0;
        SECURITY_STATUS status = NCryptSignHash(ref->ncryptKey, paddingInfo, input.data(),
                                                static_cast<DWORD>(input.size()), nullptr, 0, &length, BCRYPT_PAD_PKCS1);
        if (status != 0)
            raiseCode(static_cast<DWORD>(status), "NCryptSignHash");
        Bytes signature(length);
        status = NCryptSignHash(ref->ncryptKey, paddingInfo, input.data(), static_cast<DWORD>(input.size()),
                                signature.data(), length, &length, BCRYPT_PAD_PKCS1);
        if (status != 0)
            raiseCode(static_cast<DWORD>(status), "NCryptSignHash");
        signature.resize(std::min<std::size_t>(length, signature.size()));
        releaseNcryptKey(*ref);
        return signature;
    } catch (const CapiException& e) {
        if (ref)
            releaseNcryptKey(*ref);
        throw SignatureException(e.what());
    } catch (...) {
        if (ref)
            releaseNcryptKey(*ref);
        throw;
    }
}

Repository::Bytes SystemRepository::rawDecrypt(const Bytes& data, const KeyReference& key)
{
    WindowsPrivateKeyRef* ref = nullptr;
    try {
        ref = &refOf(key);
        Bytes input = data;
        DWORD length = 0;
        SECURITY_STATUS status = NCryptDecrypt(ref->ncryptKey, input.data(), static_cast<DWORD>(input.size()), nullptr,
                                               nullptr, 0, &length, NCRYPT_PAD_PKCS1_FLAG);
        if (status != 0)
            raiseCode(static_cast<DWORD>(status), "NCryptDecrypt");
        Bytes plain(length);
        status = NCryptDecrypt(ref->ncryptKey, input.data(), static_cast<DWORD>(input.size()), nullptr, plain.data(),
                               length, &length, NCRYPT_PAD_PKCS1_FLAG);
        if (status != 0)
            raiseCode(static_cast<DWORD>(status), "NCryptDecrypt");
        plain.resize(std::min<std::size_t>(length, plain.size()));
        releaseNcryptKey(*ref);
        return plain;
    } catch (const CapiException& e) {
        if (ref)
            releaseNcryptKey(*ref);
        throw DecryptionException(e.what());
    } catch (...) {
        if (ref)
            releaseNcryptKey(*ref);
        throw;
    }
}

} // namespace signer
} // namespace kestro
