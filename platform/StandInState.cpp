// Handle tables, injected failures and the context helpers shared by the store and key calls.
#include "platform/StandInState.h"

#include "host/base/TextConversion.h"

#include <openssl/asn1.h>

#include <algorithm>

namespace kplatform {
namespace standin {
namespace detail {

State& state()
{
    static State* s = new State();  // lives to the end of the process, after every static user
    return *s;
}

bool injected(const char* function, DWORD& code)
{
    State& s = state();
    Guard g(s.mutex);
    // Each call is counted before the failure check, so a call made to fail still shows in
    // callCount; operator[] creates the counter at 0 on the first call.
    ++s.calls[function];
    // Only the first failure queued for this function is consumed; failures queued for other
    // functions keep their place.
    for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
        if (it->first == function) {
            code = it->second;
            // The loop returns right after erasing, so the invalidated iterator is never advanced.
            s.failures.erase(it);
            return true;
        }
    }
    return false;
}

void countCertificateFileRead()
{
    Guard g(state().mutex);
    ++state().calls["ReadCertificateFile"];
}

std::uintptr_t newHandle()
{
    State& s = state();
    Guard g(s.mutex);
    // Handles step by 8 from 0x1000, so the first one is 0x1008. They are never 0, the value
    // openCapiProvider and openNcryptKey answer on failure.
    s.nextHandle += 8;
    return s.nextHandle;
}

PCCERT_CONTEXT makeContext(const std::shared_ptr<StoreObject>& store, const StoredCert& cert)
{
    // The object owns the DER copy that pub.pbCertEncoded points into. The unique_ptr is moved
    // into the map, so the object keeps its address and the handle, &object->pub, stays valid as
    // the map's key.
    auto object = std::make_unique<ContextObject>();
    object->store = store;
    object->der = cert.der;
    object->sha1 = cert.sha1;
    object->info = cert.info;
    // Only a context without a store keeps its own copy of the properties. A stored context reads
    // them from its store each time through contextProperties.
    if (!store)
        object->localProps = cert.props;
    object->pub.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    object->pub.pbCertEncoded = object->der.data();
    object->pub.cbCertEncoded = static_cast<DWORD>(object->der.size());
    // hCertStore is the StoreObject pointer, the same key as in state().stores, so findStore can
    // resolve it; for chain elements it is null.
    object->pub.hCertStore = store.get();
    PCCERT_CONTEXT handle = &object->pub;
    Guard g(state().mutex);
    state().contexts[handle] = std::move(object);
    return handle;
}

ContextObject* findContext(PCCERT_CONTEXT context)
{
    Guard g(state().mutex);
    auto it = state().contexts.find(context);
    return it == state().contexts.end() ? nullptr : it->second.get();
}

StoreObject* findStore(HCERTSTORE store)
{
    Guard g(state().mutex);
    auto it = state().stores.find(static_cast<StoreObject*>(store));
    return it == state().stores.end() ? nullptr : it->second.get();
}

void releaseContext(ContextObject* object)
{
    Guard g(state().mutex);
    // Only the last release goes further. Its cached key handle is released first, and erasing the
    // entry then destroys the object, so the caller must not use `object` afterwards.
    if (--object->refs > 0)
        return;
    if (object->cached)
        releaseCachedKey(*object->cached);
    state().contexts.erase(&object->pub);
}

const CertDerFacts& factsOf(const StoredCert& cert)
{
    Guard g(state().mutex);
    // The facts are computed once per CertInfo under the mutex. Every copy that shares that info
    // sees the result, and the returned reference stays valid while one of them is alive.
    if (!cert.info->factsRead) {
        cert.info->facts = certDerFacts(cert.der.data(), cert.der.size());
        cert.info->factsRead = true;
    }
    return cert.info->facts;
}

std::shared_ptr<X509> decodedOf(CertInfo& info, const Bytes& der)
{
    Guard g(state().mutex);
    // `decoded` tells "not tried" apart from "tried and failed", so bytes that do not decode are
    // parsed only once and then answer null.
    if (!info.decoded) {
        X509Ptr x = parseDer(der);
        if (x)
            info.x509 = std::shared_ptr<X509>(x.release(), X509_free);
        info.decoded = true;
    }
    return info.x509;
}

std::shared_ptr<X509> decodedOf(const StoredCert& cert) { return decodedOf(*cert.info, cert.der); }

StoreSnapshot storeCertificates(const StoreObject& store)
{
    // A memory store's vector is copied into the snapshot, so later changes to `memory` do not
    // show in it.
    if (store.name.empty())
        return std::make_shared<const std::vector<StoredCert>>(store.memory);
    return loadStoreSnapshot(store.name);
}

Properties contextProperties(const ContextObject& object)
{
    if (!object.store)
        return object.localProps;
    // A memory store is searched by SHA-1 and the first match wins; a certificate no longer
    // present gives empty Properties.
    if (object.store->name.empty()) {
        for (const StoredCert& c : object.store->memory)
            if (c.sha1 == object.sha1)
                return c.props;
        return Properties();
    }
    return loadProperties(object.store->name, object.sha1);
}

void setContextProperties(ContextObject& object, const Properties& props)
{
    if (!object.store) {
        object.localProps = props;
    } else if (object.store->name.empty()) {
        // The loop does not stop at a match, so every memory entry with this SHA-1 gets the
        // properties.
        for (StoredCert& c : object.store->memory)
            if (c.sha1 == object.sha1)
                c.props = props;
    } else {
        saveProperties(object.store->name, object.sha1, props);
    }
}

namespace {

// Certificates match when issuer and serial number agree.
bool sameIssuerAndSerial(X509* a, X509* b) { return X509_issuer_and_serial_cmp(a, b) == 0; }

bool newerThan(X509* candidate, X509* existing)
{
    int day = 0, sec = 0;
    // The difference runs from the existing notBefore to the candidate's: a candidate one day
    // later gives day 1 and counts as newer. Equal times give 0 and 0, not newer, and a failed
    // comparison also answers false.
    if (!ASN1_TIME_diff(&day, &sec, X509_get0_notBefore(existing), X509_get0_notBefore(candidate)))
        return false;
    return day > 0 || sec > 0;
}

} // namespace

bool addToStore(const std::shared_ptr<StoreObject>& store, StoredCert cert, DWORD disposition,
                PCCERT_CONTEXT* added)
{
    // Bytes that do not decode fail with CRYPT_E_ASN1_BADTAG before any lock is taken or any file
    // is read.
    const std::shared_ptr<X509> incoming = decodedOf(cert);
    if (!incoming) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    // The check relies on the CERT_STORE_ADD_* values forming one contiguous range from ADD_NEW to
    // ADD_NEWER_INHERIT_PROPERTIES.
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    StoreFileLock lock(store->name);  // the check for a match and the write are one change
    std::vector<StoredCert> current =
        store->name.empty() ? *storeCertificates(*store) : *freshStoreSnapshot(store->name);
    const CertDerFacts& facts = factsOf(cert);
    std::ptrdiff_t match = -1;
    for (std::size_t i = 0; i < current.size() && match < 0; ++i) {
        // Only a certificate with the same serial number bytes is decoded for the full comparison.
        const CertDerFacts& other = factsOf(current[i]);
        // When both serials parse and differ, the full decode and comparison are skipped.
        // Malformed DER on either side always falls through to the full comparison.
        if (facts.wellFormed && other.wellFormed && other.serial != facts.serial)
            continue;
        std::shared_ptr<X509> existing = decodedOf(current[i]);
        if (existing && sameIssuerAndSerial(existing.get(), incoming.get()))
            match = static_cast<std::ptrdiff_t>(i);
    }
    // A persisted store holds each certificate once; ADD_ALWAYS then replaces.
    if (match >= 0 && disposition == CERT_STORE_ADD_ALWAYS && store->name.empty())
        match = -1;

    // The result starts as the incoming certificate; USE_EXISTING swaps in the stored entry, so
    // the returned context shows the existing bytes and properties.
    StoredCert result = cert;
    bool replace = false;
    if (match >= 0) {
        StoredCert& old = current[static_cast<std::size_t>(match)];
        std::shared_ptr<X509> existing = decodedOf(old);
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
            SetLastError(CRYPT_E_EXISTS);
            return FALSE;
        case CERT_STORE_ADD_USE_EXISTING:
            result = old;
            break;
        case CERT_STORE_ADD_NEWER:
        case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
            // A candidate with the same notBefore is not newer, so it is refused with
            // CRYPT_E_EXISTS.
            if (!newerThan(incoming.get(), existing.get())) {
                SetLastError(CRYPT_E_EXISTS);
                return FALSE;
            }
            replace = true;
            break;
        // The default covers REPLACE_EXISTING, REPLACE_EXISTING_INHERIT_PROPERTIES and ADD_ALWAYS
        // on a persisted store.
        default:
            replace = true;
            break;
        }
        if (replace && (disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES ||
                        disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES)) {
            // Inheriting only fills what the incoming certificate lacks: one with a friendly name
            // but no key link keeps its own name and takes the old key link.
            if (!result.props.friendlyName)
                result.props.friendlyName = old.props.friendlyName;
            if (!result.props.keyProv)
                result.props.keyProv = old.props.keyProv;
        }
        if (replace) {
            if (store->name.empty()) {
                store->memory[static_cast<std::size_t>(match)] = result;
            } else {
                // Properties are stored under the SHA-1, so when the replacing bytes differ, the
                // old hash's properties are cleared instead of being left behind.
                if (old.sha1 != result.sha1)
                    saveProperties(store->name, old.sha1, Properties());
                // The old file is overwritten in place, so the certificate keeps its position in
                // the store order.
                saveCert(store->name, result, old.file);
            }
        }
    } else if (store->name.empty()) {
        store->memory.push_back(result);
    } else {
        saveCert(store->name, result);
    }
    if (added)
        *added = makeContext(store, result);
    return TRUE;
}

void releaseCachedKey(const CachedKey& key)
{
    Guard g(state().mutex);
    if (key.ncrypt)
        state().ncryptKeys.erase(key.handle);
    else
        state().providers.erase(key.handle);
}

HCRYPTPROV openCapiProvider(const std::string& container, DWORD& error)
{
    const std::string folder = capiContainerFolder(container);
    // A refused container name gives NTE_BAD_KEYSET_PARAM and a missing container folder gives
    // NTE_BAD_KEYSET. No key is read here; only the folder must exist.
    if (folder.empty()) {
        error = NTE_BAD_KEYSET_PARAM;
        return 0;
    }
    if (!fileExists(folder)) {
        error = NTE_BAD_KEYSET;
        return 0;
    }
    ProviderObject p;
    p.container = container;
    std::uintptr_t h = newHandle();
    Guard g(state().mutex);
    state().providers[h] = std::move(p);
    return h;
}

NCRYPT_KEY_HANDLE openNcryptKey(const KeyProvInfo& info, DWORD& error)
{
    // provType 0 marks a CNG key; any other type uses the CryptoAPI key file for keySpec.
    const std::string file = info.provType == 0 ? cngKeyFile(info.container) : capiKeyFile(info.container, info.keySpec);
    if (file.empty()) {
        error = NTE_BAD_KEYSET_PARAM;
        return 0;
    }
    // The key is read once here and kept in the handle, so later changes to its file do not affect
    // the open handle.
    PKey key = loadKey(file);
    if (!key) {
        error = NTE_BAD_KEYSET;
        return 0;
    }
    NKeyObject object;
    object.key = key;
    object.file = file;
    std::uintptr_t h = newHandle();
    Guard g(state().mutex);
    state().ncryptKeys[h] = std::move(object);
    return h;
}

const EVP_MD* digestOfAlgId(ALG_ID algorithm)
{
    switch (algorithm) {
    case CALG_MD5: return EVP_md5();
    case CALG_SHA1: return EVP_sha1();
    case CALG_SHA_256: return EVP_sha256();
    case CALG_SHA_384: return EVP_sha384();
    case CALG_SHA_512: return EVP_sha512();
    default: return nullptr;
    }
}

// Names are compared exactly, so "sha256" gives null.
const EVP_MD* digestOfName(const std::string& name)
{
    if (name == "MD5") return EVP_md5();
    if (name == "SHA1") return EVP_sha1();
    if (name == "SHA256") return EVP_sha256();
    if (name == "SHA384") return EVP_sha384();
    if (name == "SHA512") return EVP_sha512();
    return nullptr;
}

std::string toUtf8(LPCWSTR text)
{
    return text ? OrvalisLibrary::wideStringConverter.to_bytes(text) : std::string();
}

std::wstring toWide(const std::string& utf8) { return OrvalisLibrary::wideStringConverter.from_bytes(utf8); }

} // namespace detail
} // namespace standin
} // namespace kplatform
