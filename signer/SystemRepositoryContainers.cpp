// Key containers of the store repository: the key link a certificate carries, whether any certificate
// of the stores links to a container, and removal of the containers an import left without a link.
#include "signer/SystemRepositoryImpl.h"

#include <algorithm>
#include <vector>

namespace kestro {
namespace signer {

std::optional<KeyLink> keyLinkOf(PCCERT_CONTEXT context)
{
    DWORD length = 0;
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length)) {
        checkFailedCall({CRYPT_E_NOT_FOUND}, "CertGetCertificateContextProperty");
        return std::nullopt;
    }
    std::vector<unsigned char> raw(length);
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, raw.data(), &length))
        checkFailedCall({}, "CertGetCertificateContextProperty");
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
    KeyLink link;
    link.container = info->pwszContainerName ? info->pwszContainerName : L"";
    link.provider = info->pwszProvName ? info->pwszProvName : L"";
    link.provType = info->dwProvType;
    link.keySpec = info->dwKeySpec;
    return link;
}

bool SystemRepository::SystemRepositoryImpl::capiContainerLinked(const std::wstring& container)
{
    static const wchar_t* const kStores[] = {L"MY", L"AddressBook", L"CA", L"ROOT"};
    bool linked = false;
    for (const wchar_t* name : kStores) {
        StoreHandle store(openSystemStore(name));
        enumerateStore(store.get(), [&](const Certificate&, PCCERT_CONTEXT context) {
            const std::optional<KeyLink> link = keyLinkOf(context);
            linked = link && link->provType != 0 && link->container == container;
            return linked ? Repository::Then::Stop : Repository::Then::Continue;
        });
        if (!store.close())
            checkFailedCall({}, "CertCloseStore");
        if (linked)
            return true;
    }
    return false;
}

void removeKeyContainer(const KeyLink& link)
{
    const DWORD saved = GetLastError();
    if (link.provType != 0) {
        HCRYPTPROV ignored = 0;
        CryptAcquireContextW(&ignored, link.container.c_str(), link.provider.c_str(), link.provType,
                             CRYPT_DELETEKEYSET);
    } else {
        NCRYPT_PROV_HANDLE provider = 0;
        NCRYPT_KEY_HANDLE key = 0;
        if (NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0) == 0 &&
            NCryptOpenKey(provider, &key, link.container.c_str(), 0, 0) == 0 && NCryptDeleteKey(key, 0) != 0)
            NCryptFreeObject(key);
        if (provider)
            NCryptFreeObject(provider);
    }
    SetLastError(saved);
}

void FilledContainers::filled(const KeyLink& link) { entries_.push_back({link, false}); }

void FilledContainers::linked(const KeyLink& link)
{
    for (auto& entry : entries_)
        if (entry.first.container == link.container && (entry.first.provType == 0) == (link.provType == 0))
            entry.second = true;
}

FilledContainers::~FilledContainers()
{
    for (const auto& entry : entries_)
        if (!entry.second)
            removeKeyContainer(entry.first);
}

} // namespace signer
} // namespace kestro
