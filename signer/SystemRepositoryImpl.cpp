#include "signer/SystemRepositoryImpl.h"

#include "host/base/TextConversion.h"
#include "platform/CertLookup.h"
#include "signer/CertificateText.h"
#include "signer/Exceptions.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace kestro {
namespace signer {

namespace {

const wchar_t* const kSearchOrder[] = {L"MY", L"AddressBook", L"CA", L"ROOT"};

std::wstring systemText(DWORD code)
{
    LPWSTR buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = buffer ? std::wstring(buffer, n) : std::wstring();
    LocalFree(buffer);
    if (text.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
        text = L"Error " + std::wstring(hex, hex + std::strlen(hex));
    }
    return text;
}

} // namespace

void raiseCode(DWORD code, const char* function)
{
    if (code == 0)
        throw CapiException(L"The call failed without an error code.", function);
    throw CapiException(systemText(code), function);
}

DWORD checkLastError(std::initializer_list<DWORD> tolerated, const char* function)
{
    const DWORD code = GetLastError();
    if (code == 0)
        return 0;
    SetLastError(0);
    if (std::find(tolerated.begin(), tolerated.end(), code) != tolerated.end())
        return code;
    raiseCode(code, function);
}

DWORD checkFailedCall(std::initializer_list<DWORD> tolerated, const char* function)
{
    const DWORD code = checkLastError(tolerated, function);
    if (code == 0)
        raiseCode(0, function);
    return code;
}

Certificate certificateOf(PCCERT_CONTEXT context)
{
    if (const std::shared_ptr<X509> decoded = kplatform::decodedCertificate(context))
        return Certificate::sharing(decoded.get());
    return Certificate(context->pbCertEncoded, static_cast<long>(context->cbCertEncoded));
}

HCERTSTORE openSystemStore(const wchar_t* name)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, name);
    if (!store)
        checkFailedCall({}, "CertOpenSystemStore");
    return store;
}

SystemRepository::SystemRepositoryImpl::SystemRepositoryImpl(const SystemRepositorySettings& s) : settings(s) {}

SystemRepository::SystemRepositoryImpl::~SystemRepositoryImpl()
{
    try {
        releaseFound();
    } catch (const std::exception&) {
        // nothing more can be done for a store that does not close
    }
}

void SystemRepository::SystemRepositoryImpl::releaseFound()
{
    LookupEntry entry = lastFound;
    lastFound = LookupEntry();
    if (!entry.context && !entry.store)
        return;
    if (entry.context)
        CertFreeCertificateContext(entry.context);
    if (entry.store && !CertCloseStore(entry.store, 0))
        checkFailedCall({ERROR_FILE_NOT_FOUND, CRYPT_E_NOT_FOUND, ERROR_INVALID_PARAMETER}, "CertCloseStore");
}

std::pair<HCERTSTORE, PCCERT_CONTEXT> SystemRepository::SystemRepositoryImpl::locate(const std::string& fingerprint)
{
    if (fingerprint.empty())
        throw CertificateNotFoundException("Fingerprint: ");
    if (fingerprint == enumerating.fingerprint)
        return {enumerating.store, enumerating.context};
    if (fingerprint == lastFound.fingerprint)
        return {lastFound.store, lastFound.context};

    const auto bytes = fingerprintToBytes(fingerprint);
    if (bytes) {
        std::array<unsigned char, 20> hash = *bytes;
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
        for (const wchar_t* name : kSearchOrder) {
            HCERTSTORE store = openSystemStore(name);
            PCCERT_CONTEXT context = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                                CERT_FIND_SHA1_HASH, &blob, nullptr);
            SetLastError(0);
            if (context) {
                if (fingerprint != lastFound.fingerprint || store != lastFound.store || context != lastFound.context) {
                    try {
                        releaseFound();
                    } catch (...) {
                        CertFreeCertificateContext(context);
                        CertCloseStore(store, 0);
                        throw;
                    }
                    lastFound = LookupEntry{fingerprint, store, context};
                }
                return {lastFound.store, lastFound.context};
            }
            if (!CertCloseStore(store, 0))
                checkFailedCall({}, "CertCloseStore");
        }
    }
    throw CertificateNotFoundException("Fingerprint: " + fingerprint);
}

void SystemRepository::SystemRepositoryImpl::enumerateStore(
    HCERTSTORE store, const std::function<Repository::Then(const Certificate&, PCCERT_CONTEXT)>& callback)
{
    static const std::initializer_list<DWORD> kEndCodes = {CRYPT_E_NOT_FOUND, ERROR_NO_MORE_FILES, ERROR_FILE_NOT_FOUND};
    PCCERT_CONTEXT context = nullptr;
    bool stopped = false;
    while (!stopped && (context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        try {
            const Certificate certificate = certificateOf(context);
            enumerating = LookupEntry{certificate.fingerprint(), store, context};
            stopped = callback(certificate, context) == Repository::Then::Stop;
        } catch (...) {
            CertFreeCertificateContext(context);
            enumerating = LookupEntry();
            throw;
        }
    }
    enumerating = LookupEntry();
    if (!stopped) {
        checkFailedCall(kEndCodes, "CertEnumCertificatesInStore");
    } else {
        SetLastError(0);
        if (!CertFreeCertificateContext(context))
            checkFailedCall(kEndCodes, "CertFreeCertificateContext");
    }
}

void SystemRepository::SystemRepositoryImpl::importPfx(std::istream& in, const std::wstring& password,
                                                       bool setKeyProvider)
{
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Wipe {
        std::vector<BYTE>& b;
        ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipe{bytes};
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    HCERTSTORE imported = PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE);
    if (!imported)
        checkFailedCall({}, "PFXImportCertStore");
    FilledContainers containers;  // goes after the stores: removes what no certificate took along
    StoreHandle temp(imported);
    enumerateStore(temp.get(), [&](const Certificate&, PCCERT_CONTEXT context) {
        if (const std::optional<KeyLink> link = keyLinkOf(context))
            containers.filled(*link);
        return Repository::Then::Continue;
    });
    StoreHandle my(openSystemStore(L"MY"));

    std::string fingerprint;
    std::wstring friendlyName;
    enumerateStore(temp.get(), [&](const Certificate& certificate, PCCERT_CONTEXT context) {
        // The container the import filled for this certificate's key, if any (a chain certificate has none).
        const std::optional<KeyLink> imported = keyLinkOf(context);
        if (setKeyProvider && imported && imported->provType != 0) {
            // A CryptoAPI key is linked in the provider of this repository; a CNG key keeps its own.
            std::wstring container = imported->container;
            std::wstring provider = MS_ENH_RSA_AES_PROV_W;
            CRYPT_KEY_PROV_INFO info{&container[0], &provider[0], PROV_RSA_AES, 0, 0, nullptr, imported->keySpec};
            if (!CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
                checkFailedCall({}, "CertSetCertificateContextProperty");
        }
        const BOOL added = CertAddCertificateContextToStore(my.get(), context, CERT_STORE_ADD_NEWER, nullptr);
        if (added && imported)
            containers.linked(*imported);
        fingerprint = certificate.fingerprint();
        friendlyName = OrvalisLibrary::wideStringConverter.from_bytes(
            displayName(X509_get_subject_name(certificate.x509())));
        if (!added)
            checkFailedCall({CRYPT_E_EXISTS}, "CertAddCertificateContextToStore");
        return Repository::Then::Continue;
    });
    temp.close();
    my.close();

    PCCERT_CONTEXT found = locate(fingerprint).second;
    SetLastError(0);
    CRYPT_DATA_BLOB name{static_cast<DWORD>((friendlyName.size() + 1) * sizeof(wchar_t)),
                         reinterpret_cast<BYTE*>(&friendlyName[0])};
    if (!CertSetCertificateContextProperty(found, CERT_FRIENDLY_NAME_PROP_ID, 0, &name))
        checkFailedCall({}, "CertSetCertificateContextProperty");
}

} // namespace signer
} // namespace kestro
