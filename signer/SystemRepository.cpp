#include "signer/SystemRepository.h"

#include "host/base/TextConversion.h"
#include "platform/Folders.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepositoryImpl.h"

#include <openssl/crypto.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <sstream>

namespace kestro {
namespace signer {

namespace {

// 32-bit FNV-1a of a text: the identity of a root already reported by one enumeration.
std::uint32_t fnv1a(const std::string& text)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::vector<const wchar_t*> storesOfMask(std::uint8_t mask)
{
    std::vector<const wchar_t*> stores;
    if (mask & 0x01)
        stores.push_back(L"MY");
    if (mask & 0x02)
        stores.push_back(L"AddressBook");
    if (mask & 0xF0)
        stores.push_back(L"CA");
    if (mask & 0x40)
        stores.push_back(L"ROOT");
    return stores;
}

// Frees a chain context when it goes.
struct ChainHolder {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ~ChainHolder()
    {
        if (chain)
            CertFreeCertificateChain(chain);
    }
};

} // namespace

std::string SystemRepositorySettings::file() { return kplatform::settingsFolder() + "/system-repository"; }

SystemRepositorySettings SystemRepositorySettings::load()
{
    SystemRepositorySettings settings;
    std::ifstream in(file());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        try {
            const std::wstring value = OrvalisLibrary::wideStringConverter.from_bytes(line.substr(equals + 1));
            if (key == "joinPassword")
                settings.joinPassword = value;
            else if (key == "importPassword")
                settings.importPassword = value;
        } catch (const std::range_error&) {
            // not UTF-8: the line is ignored
        }
    }
    return settings;
}

SystemRepository::SystemRepository() : SystemRepository(SystemRepositorySettings::load()) {}

SystemRepository::SystemRepository(const SystemRepositorySettings& settings)
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    impl_ = std::make_shared<SystemRepositoryImpl>(settings);
}

SystemRepository::SystemRepository(std::shared_ptr<SystemRepositoryImpl> impl) : impl_(std::move(impl)) {}

SystemRepository::~SystemRepository() = default;

Repository* SystemRepository::clone() const { return new SystemRepository(impl_); }

Certificate SystemRepository::findByFingerprint(const std::string& fingerprint)
{
    try {
        PCCERT_CONTEXT context = impl_->locate(fingerprint).second;
        return certificateOf(context);
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

Repository::ChainResult SystemRepository::getChain(const Certificate& certificate)
{
    try {
        PCCERT_CONTEXT context = impl_->locate(certificate.fingerprint()).second;
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        ChainHolder holder;
        ChainResult result;
        if (!CertGetCertificateChain(HCCE_CURRENT_USER, context, nullptr, nullptr, &para, 0, nullptr, &holder.chain)) {
            SetLastError(0);
            result.status = 999;
            return result;
        }
        switch (holder.chain->TrustStatus.dwErrorStatus) {
        case CERT_TRUST_NO_ERROR: result.status = 0; break;
        case CERT_TRUST_IS_NOT_TIME_VALID: result.status = 2; break;
        case CERT_TRUST_IS_PARTIAL_CHAIN: result.status = 1; break;
        default: result.status = 999; break;
        }
        if (holder.chain->cChain > 0) {
            const CERT_SIMPLE_CHAIN* simple = holder.chain->rgpChain[0];
            for (DWORD i = 0; i < simple->cElement; ++i) {
                result.chain.push_back(certificateOf(simple->rgpElement[i]->pCertContext));
            }
        }
        return result;
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

bool SystemRepository::addCertificate(const Certificate& certificate)
{
    try {
        if (!certificate.isCa()) {
            auto& pending = impl_->pendingKeyPairs;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (!it->addCertificate(certificate))
                    continue;
                std::stringstream blob;
                it->savePkcs12(impl_->settings.joinPassword, blob);
                impl_->importPfx(blob, impl_->settings.joinPassword, false);
                pending.erase(it);
                return true;
            }
        }
        const wchar_t* name = certificate.isRoot() ? L"ROOT" : certificate.isCa() ? L"CA" : L"AddressBook";
        StoreHandle store(openSystemStore(name));
        const std::vector<unsigned char> der = certificate.toDer();
        const BOOL added = CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                            static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, nullptr);
        if (!added)
            checkFailedCall({CRYPT_E_EXISTS}, "CertAddEncodedCertificateToStore");
        return added != FALSE;
    } catch (const CapiException& e) {
        throw CertificateAdditionException(e.what());
    }
}

void SystemRepository::enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback)
{
    try {
        std::set<std::uint32_t> reportedRoots;
        bool stopped = false;
        for (const wchar_t* name : storesOfMask(mask)) {
            StoreHandle store(openSystemStore(name));
            impl_->enumerateStore(store.get(), [&](const Certificate& certificate, PCCERT_CONTEXT) {
                if (!matchesCategoryMask(certificate, mask))
                    return Then::Continue;
                if (certificate.isRoot() && !reportedRoots.insert(fnv1a(certificate.fingerprint())).second)
                    return Then::Continue;
                const Then answer = callback(certificate);
                stopped = answer == Then::Stop;
                return answer;
            });
            store.close();
            if (stopped)
                break;
        }
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

void SystemRepository::importArchive(ArchiveRepository& archive, bool setKeyProvider)
{
    try {
        std::stringstream blob;
        archive.savePkcs12(impl_->settings.importPassword, blob);
        impl_->importPfx(blob, impl_->settings.importPassword, setKeyProvider);
    } catch (const CapiException& e) {
        throw CertificateAdditionException(e.what());
    }
}

bool SystemRepository::hasPrivateKey(const Certificate& certificate)
{
    PCCERT_CONTEXT context = impl_->locate(certificate.fingerprint()).second;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    bool found = CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_CACHE_FLAG,
                                                   nullptr, &handle, &keySpec, &mustFree) != FALSE;
    SetLastError(0);
    if (found && mustFree)
        NCryptFreeObject(handle);
    if (!found) {
        mustFree = FALSE;
        found = CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &handle, &keySpec,
                                                  &mustFree) != FALSE;
        SetLastError(0);
        if (found && mustFree)
            CryptReleaseContext(handle, 0);
    }
    return found;
}

} // namespace signer
} // namespace kestro
