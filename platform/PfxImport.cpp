// PKCS#12 import into a temporary in-memory store, with the keys moved into new key containers.
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/StandInState.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

using namespace kplatform::standin::detail;

namespace {

// Loads the legacy provider at most once per process. Loading a provider explicitly stops OpenSSL
// from loading the default one implicitly, so the default is loaded beside it.
void loadLegacyAlgorithms()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Old PKCS#12 files use RC2 and 3DES: the legacy provider beside the default one.
        if (!OSSL_PROVIDER_available(nullptr, "legacy")) {
            OSSL_PROVIDER_load(nullptr, "legacy");
            OSSL_PROVIDER_load(nullptr, "default");
        }
        // Errors from a provider that failed to load are dropped, so they do not show in later
        // calls.
        ERR_clear_error();
    });
}

// Every failure path clears OpenSSL's errors, sets the thread's last error and answers a null
// store.
HCERTSTORE fail(DWORD code)
{
    ERR_clear_error();
    SetLastError(code);
    return nullptr;
}

} // namespace

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags)
{
    DWORD code = 0;
    if (injected("PFXImportCertStore", code))
        return fail(code);
    if (!pfx || !pfx->pbData || !pfx->cbData)
        return fail(E_INVALIDARG);
    loadLegacyAlgorithms();
    std::string pass;
    try {
        // A password that cannot be converted is treated as a bad argument.
        pass = toUtf8(password);
    } catch (const std::exception&) {
        return fail(E_INVALIDARG);
    }
    // The password copy is wiped on every return after this point.
    struct Wipe {
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(&s[0], s.size()); }
    } wipe{pass};

    const unsigned char* p = pfx->pbData;
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pfx->cbData)),
                                                         PKCS12_free);
    if (!p12)
        return fail(NTE_BAD_DATA);
    const char* usedPass = pass.c_str();
    if (!PKCS12_verify_mac(p12.get(), usedPass, -1)) {
        // An empty password may be stored either as empty text or as none at all, so when the
        // check fails with empty text it is tried again with a null password.
        if (pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0))
            usedPass = nullptr;
        else
            return fail(ERROR_INVALID_PASSWORD);
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    if (!PKCS12_parse(p12.get(), usedPass, &rawKey, &rawCert, &rawCa))
        return fail(NTE_BAD_DATA);
    // Each parsed object is owned at once, so every later return frees it.
    PKey key(rawKey, EVP_PKEY_free);
    X509Ptr cert(rawCert, X509_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> ca(
        rawCa, [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });

    auto store = std::make_shared<StoreObject>();
    std::string filled;  // the container this call made, removed again when the call fails
    try {
        // Chain certificates first (last bag first), the key's certificate last.
        for (int i = ca ? sk_X509_num(ca.get()) - 1 : -1; i >= 0; --i) {
            StoredCert c;
            c.der = derOf(sk_X509_value(ca.get(), i));
            c.sha1 = sha1Hex(c.der);
            if (const unsigned char* alias = X509_alias_get0(sk_X509_value(ca.get(), i), nullptr))
                c.props.friendlyName = reinterpret_cast<const char*>(alias);
            store->memory.push_back(c);
        }
        if (cert) {
            StoredCert c;
            c.der = derOf(cert.get());
            c.sha1 = sha1Hex(c.der);
            if (const unsigned char* alias = X509_alias_get0(cert.get(), nullptr))
                c.props.friendlyName = reinterpret_cast<const char*>(alias);
            // The key is attached only to the certificate it matches; a key without a match is
            // dropped. A failed match leaves an OpenSSL error, which is cleared before returning.
            if (key && X509_check_private_key(cert.get(), key.get())) {
                // Key storage is used when the flags ask for it or when the key is not RSA; only
                // RSA keys take the container-folder form.
                const bool cng = (flags & (PKCS12_ALWAYS_CNG_KSP | PKCS12_PREFER_CNG_KSP)) ||
                                 EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA;
                KeyProvInfo info;
                info.container = newContainerName();
                if (cng) {
                    info.provider = "Microsoft Software Key Storage Provider";
                    filled = cngKeyFile(info.container);
                    saveKey(filled, key.get());
                } else {
                    info.provider = "Microsoft Enhanced Cryptographic Provider v1.0";
                    info.provType = PROV_RSA_FULL;
                    info.keySpec = AT_KEYEXCHANGE;
                    filled = capiContainerFolder(info.container);
                    kplatform::makeFolders(filled);
                    saveKey(capiKeyFile(info.container, AT_KEYEXCHANGE), key.get());
                    // Without CRYPT_EXPORTABLE, an empty marker file is written in the container
                    // folder.
                    if (!(flags & CRYPT_EXPORTABLE))
                        kplatform::writeFileAtomically(filled + "/1.noexport", std::string(), 0600);
                }
                c.props.keyProv = info;
            }
            store->memory.push_back(c);
        }
    } catch (const std::exception&) {
        // filled names the key file or container folder this call made, and it is removed here so
        // a failed import leaves no key behind.
        if (!filled.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(filled, ignored);
        }
        return fail(NTE_FAIL);
    }
    ERR_clear_error();
    Guard g(state().mutex);
    // The table keeps the store alive, and its raw address is the handle returned.
    state().stores[store.get()] = store;
    return store.get();
}
