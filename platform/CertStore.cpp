// Certificate stores and contexts.
#include "platform/StandInState.h"

#include <cstring>
#include <stdexcept>

using namespace kplatform::standin::detail;

namespace {

// Turns failures of the files behind a store into a last error instead of an exception.
template <typename F>
auto guarded(F&& body, decltype(body()) failed) -> decltype(body())
{
    try {
        return body();
    } catch (const std::range_error&) {
        SetLastError(E_INVALIDARG);
    } catch (const std::exception&) {
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return failed;
}

std::shared_ptr<StoreObject> sharedStore(HCERTSTORE store)
{
    Guard g(state().mutex);
    auto it = state().stores.find(static_cast<StoreObject*>(store));
    return it == state().stores.end() ? nullptr : it->second;
}

// Index of the certificate after `previous` in `list` (found by its place, else by its SHA-1).
std::size_t placeAfter(const StoreReading& list, PCCERT_CONTEXT previous)
{
    if (!previous)
        return 0;
    ContextObject* prev = findContext(previous);
    if (!prev)
        return list.size();
    std::size_t start = list.size();
    if (prev->position < list.size() && list.sha1(prev->position) == prev->sha1) {
        start = prev->position + 1;
    } else {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list.sha1(i) == prev->sha1)
                start = i + 1;
    }
    return start;
}

void release(PCCERT_CONTEXT previous)
{
    if (ContextObject* prev = findContext(previous))
        releaseContext(prev);
}

// Index of the certificate after `previous` in `list`, freeing `previous`.
std::size_t startAfter(const StoreReading& list, PCCERT_CONTEXT previous)
{
    const std::size_t start = placeAfter(list, previous);
    release(previous);
    return start;
}

PCCERT_CONTEXT contextAt(const std::shared_ptr<StoreObject>& store, const StoreReading& list, std::size_t index)
{
    PCCERT_CONTEXT c = makeContext(store, list.at(index));
    findContext(c)->position = index;
    return c;
}

} // namespace

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR storeName)
{
    DWORD code = 0;
    if (injected("CertOpenSystemStoreW", code)) {
        SetLastError(code);
        return nullptr;
    }
    return guarded([&]() -> HCERTSTORE {
        const std::string name = canonicalStoreName(toUtf8(storeName));
        if (hProv != 0 || !storeName) {
            SetLastError(E_INVALIDARG);
            return nullptr;
        }
        if (name.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        auto store = std::make_shared<StoreObject>();
        store->name = name;
        Guard g(state().mutex);
        state().stores[store.get()] = store;
        return store.get();
    }, nullptr);
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags)
{
    DWORD code = 0;
    const bool fail = injected("CertCloseStore", code);
    Guard g(state().mutex);
    auto it = state().stores.find(static_cast<StoreObject*>(store));
    const bool found = it != state().stores.end();
    if (found)
        state().stores.erase(it);
    if (fail) {
        SetLastError(code);
        return FALSE;
    }
    if (!store)
        return TRUE;  // closing a null store succeeds
    if (!found || flags != 0) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous)
{
    Guard lock(state().mutex);
    DWORD code = 0;
    if (injected("CertEnumCertificatesInStore", code)) {
        if (ContextObject* prev = findContext(previous))
            releaseContext(prev);
        SetLastError(code);
        return nullptr;
    }
    auto object = sharedStore(store);
    if (!object) {
        if (ContextObject* prev = findContext(previous))
            releaseContext(prev);
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    return guarded([&]() -> PCCERT_CONTEXT {
        const StoreReading list(storeCertificates(*object));
        std::size_t next = startAfter(list, previous);
        if (next >= list.size()) {
            SetLastError(CRYPT_E_NOT_FOUND);
            return nullptr;
        }
        return contextAt(object, list, next);
    }, nullptr);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous)
{
    Guard lock(state().mutex);
    DWORD code = 0;
    auto dropPrevious = [&] {
        if (ContextObject* prev = findContext(previous))
            releaseContext(prev);
    };
    if (injected("CertFindCertificateInStore", code)) {
        dropPrevious();
        SetLastError(code);
        return nullptr;
    }
    auto object = sharedStore(store);
    const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(findPara);
    if (!object || findFlags != 0 || !(encoding & X509_ASN_ENCODING) ||
        (findType != CERT_FIND_ANY && findType != CERT_FIND_SHA1_HASH) ||
        (findType == CERT_FIND_SHA1_HASH && (!blob || (blob->cbData && !blob->pbData)))) {
        dropPrevious();
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    const std::string wanted = findType == CERT_FIND_SHA1_HASH ? hexOf(blob->pbData, blob->cbData) : std::string();
    return guarded([&]() -> PCCERT_CONTEXT {
        auto find = [&](const StoreReading& list) -> PCCERT_CONTEXT {
            PCCERT_CONTEXT found = nullptr;
            for (std::size_t i = placeAfter(list, previous); i < list.size() && !found; ++i)
                if (findType == CERT_FIND_ANY || list.sha1(i) == wanted)
                    found = contextAt(object, list, i);
            release(previous);
            if (!found)
                SetLastError(CRYPT_E_NOT_FOUND);
            return found;
        };
        // A persisted store is searched by fingerprint through its index: only the matching file is read.
        if (findType == CERT_FIND_SHA1_HASH && !object->name.empty())
            return withStoreReading(object->name, find);
        return find(StoreReading(storeCertificates(*object)));
    }, nullptr);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD length,
                                      DWORD disposition, PCCERT_CONTEXT* added)
{
    Guard lock(state().mutex);
    DWORD code = 0;
    if (added)
        *added = nullptr;
    if (injected("CertAddEncodedCertificateToStore", code)) {
        SetLastError(code);
        return FALSE;
    }
    auto object = sharedStore(store);
    if (!object || !(encoding & X509_ASN_ENCODING) || (!encoded && length)) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return guarded([&]() -> BOOL {
        StoredCert cert;
        cert.der.assign(encoded, encoded + length);
        cert.sha1 = sha1Hex(cert.der);
        return addToStore(object, cert, disposition, added);
    }, FALSE);
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* added)
{
    Guard lock(state().mutex);
    DWORD code = 0;
    if (added)
        *added = nullptr;
    if (injected("CertAddCertificateContextToStore", code)) {
        SetLastError(code);
        return FALSE;
    }
    auto object = sharedStore(store);
    ContextObject* source = findContext(context);
    if (!object || !source) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return guarded([&]() -> BOOL {
        StoredCert cert;
        cert.der = source->der;
        cert.sha1 = source->sha1;
        cert.props = contextProperties(*source);
        return addToStore(object, cert, disposition, added);
    }, FALSE);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context)
{
    Guard g(state().mutex);
    if (ContextObject* object = findContext(context))
        ++object->refs;
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    DWORD code = 0;
    const bool fail = injected("CertFreeCertificateContext", code);
    if (ContextObject* object = findContext(context))
        releaseContext(object);
    if (fail) {
        SetLastError(code);
        return FALSE;
    }
    return TRUE;
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD, const void* data)
{
    Guard lock(state().mutex);
    DWORD code = 0;
    if (injected("CertSetCertificateContextProperty", code)) {
        SetLastError(code);
        return FALSE;
    }
    ContextObject* object = findContext(context);
    if (!object || (propId != CERT_FRIENDLY_NAME_PROP_ID && propId != CERT_KEY_PROV_INFO_PROP_ID)) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return guarded([&]() -> BOOL {
        StoreFileLock lock(object->store ? object->store->name : std::string());
        Properties props = contextProperties(*object);
        if (propId == CERT_FRIENDLY_NAME_PROP_ID) {
            const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
            if (!blob) {
                props.friendlyName.reset();
            } else {
                std::wstring text;
                const auto* chars = reinterpret_cast<const wchar_t*>(blob->pbData);
                for (DWORD i = 0; chars && i < blob->cbData / sizeof(wchar_t) && chars[i]; ++i)
                    text += chars[i];
                props.friendlyName = toUtf8(text.c_str());
            }
        } else {
            const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
            if (!info) {
                props.keyProv.reset();
            } else {
                KeyProvInfo k;
                k.container = toUtf8(info->pwszContainerName);
                k.provider = toUtf8(info->pwszProvName);
                k.provType = info->dwProvType;
                k.flags = info->dwFlags;
                k.keySpec = info->dwKeySpec;
                props.keyProv = k;
            }
        }
        setContextProperties(*object, props);
        return TRUE;
    }, FALSE);
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* length)
{
    Guard lock(state().mutex);
    DWORD code = 0;
    if (injected("CertGetCertificateContextProperty", code)) {
        SetLastError(code);
        return FALSE;
    }
    ContextObject* object = findContext(context);
    if (!object || !length) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return guarded([&]() -> BOOL {
        Properties props = contextProperties(*object);
        std::vector<unsigned char> bytes;
        if (propId == CERT_SHA1_HASH_PROP_ID) {
            for (std::size_t i = 0; i < object->sha1.size(); i += 2)
                bytes.push_back(static_cast<unsigned char>(std::stoul(object->sha1.substr(i, 2), nullptr, 16)));
        } else if (propId == CERT_FRIENDLY_NAME_PROP_ID && props.friendlyName) {
            std::wstring w = toWide(*props.friendlyName);
            bytes.resize((w.size() + 1) * sizeof(wchar_t));
            std::memcpy(bytes.data(), w.c_str(), bytes.size());
        } else if (propId == CERT_KEY_PROV_INFO_PROP_ID && props.keyProv) {
            std::wstring c = toWide(props.keyProv->container), p = toWide(props.keyProv->provider);
            const std::size_t head = sizeof(CRYPT_KEY_PROV_INFO);
            bytes.resize(head + (c.size() + 1 + p.size() + 1) * sizeof(wchar_t));
        } else {
            SetLastError(CRYPT_E_NOT_FOUND);
            return FALSE;
        }
        const DWORD needed = static_cast<DWORD>(bytes.size());
        if (!data) {
            *length = needed;
            return TRUE;
        }
        if (*length < needed) {
            *length = needed;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        *length = needed;
        if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
            // One block: the structure, then its two texts.
            std::wstring c = toWide(props.keyProv->container), p = toWide(props.keyProv->provider);
            auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(data);
            auto* text = reinterpret_cast<wchar_t*>(static_cast<BYTE*>(data) + sizeof(CRYPT_KEY_PROV_INFO));
            std::memcpy(text, c.c_str(), (c.size() + 1) * sizeof(wchar_t));
            info->pwszContainerName = text;
            text += c.size() + 1;
            std::memcpy(text, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
            info->pwszProvName = text;
            info->dwProvType = props.keyProv->provType;
            info->dwFlags = props.keyProv->flags;
            info->cProvParam = 0;
            info->rgProvParam = nullptr;
            info->dwKeySpec = props.keyProv->keySpec;
        } else {
            std::memcpy(data, bytes.data(), bytes.size());
        }
        return TRUE;
    }, FALSE);
}
