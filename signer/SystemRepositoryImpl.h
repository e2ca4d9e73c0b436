#pragma once
// State shared by a SystemRepository and its clones, and the store helpers of its operations.
#include "signer/SystemRepository.h"

#include <functional>
#include <initializer_list>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestro {
namespace signer {

// A certificate found in a store: its fingerprint text as looked up, the store and the context.
struct LookupEntry {
    std::string fingerprint;
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT context = nullptr;
};

class SystemRepository::SystemRepositoryImpl {
public:
    explicit SystemRepositoryImpl(const SystemRepositorySettings& settings);
    ~SystemRepositoryImpl();
    SystemRepositoryImpl(const SystemRepositoryImpl&) = delete;
    SystemRepositoryImpl& operator=(const SystemRepositoryImpl&) = delete;

    std::vector<ArchiveRepository> pendingKeyPairs;  // generated here, not yet joined to a certificate
    LookupEntry lastFound;                           // owns its store and context
    LookupEntry enumerating;                         // borrows those of the running enumeration
    SystemRepositorySettings settings;

    // The store and context of the certificate with this fingerprint (owned by the cache).
    // Throws CertificateNotFoundException (also for the empty text) or CapiException.
    std::pair<HCERTSTORE, PCCERT_CONTEXT> locate(const std::string& fingerprint);
    // Walks a store; the callback sees each certificate with its context.
    void enumerateStore(HCERTSTORE store,
                        const std::function<Repository::Then(const Certificate&, PCCERT_CONTEXT)>& callback);
    // Imports into "MY"; a key container the import filled and no added certificate links to is
    // removed again, also when the import fails.
    void importPfx(std::istream& in, const std::wstring& password, bool setKeyProvider);
    void releaseFound();
    // Whether a certificate of any of the four stores links to the CryptoAPI container of this name.
    // Throws CapiException when a store cannot be read.
    bool capiContainerLinked(const std::wstring& container);
};

// Reads and clears the thread's last error; a code outside `tolerated` throws CapiException with
// the system text and the function name. Answers the code read (0 when none).
DWORD checkLastError(std::initializer_list<DWORD> tolerated, const char* function);
// After a call that reported failure: as checkLastError, and a failure without a code throws too.
// Answers the tolerated code.
DWORD checkFailedCall(std::initializer_list<DWORD> tolerated, const char* function);
// Throws CapiException for a code (the status of a CNG call).
[[noreturn]] void raiseCode(DWORD code, const char* function);

// A certificate's link to its key (the key-provider property).
struct KeyLink {
    std::wstring container;
    std::wstring provider;
    DWORD provType = 0;  // 0: a CNG key
    DWORD keySpec = 0;
};

// The context's key link; none when it has no key-provider property. Throws CapiException.
std::optional<KeyLink> keyLinkOf(PCCERT_CONTEXT context);
// Deletes the container (CryptoAPI) or key (CNG) a link names; failures are ignored and the
// thread's last error is kept.
void removeKeyContainer(const KeyLink& link);

// The key containers an import filled: those not marked as linked are removed when it goes.
class FilledContainers {
public:
    FilledContainers() = default;
    ~FilledContainers();
    FilledContainers(const FilledContainers&) = delete;
    FilledContainers& operator=(const FilledContainers&) = delete;
    void filled(const KeyLink& link);
    void linked(const KeyLink& link);  // a certificate carrying the link went into a store

private:
    std::vector<std::pair<KeyLink, bool>> entries_;
};

// Closes a store handle when it goes.
class StoreHandle {
public:
    explicit StoreHandle(HCERTSTORE store) : store_(store) {}
    ~StoreHandle() { close(); }
    StoreHandle(const StoreHandle&) = delete;
    StoreHandle& operator=(const StoreHandle&) = delete;
    HCERTSTORE get() const { return store_; }
    BOOL close()
    {
        HCERTSTORE s = store_;
        store_ = nullptr;
        return s ? CertCloseStore(s, 0) : TRUE;
    }

private:
    HCERTSTORE store_;
};

// The certificate of a context, sharing the stand-in's decoded object when it has one. Throws
// std::invalid_argument for bytes that do not decode.
Certificate certificateOf(PCCERT_CONTEXT context);

// Opens a system store; a failure throws CapiException "CertOpenSystemStore".
HCERTSTORE openSystemStore(const wchar_t* name);

} // namespace signer
} // namespace kestro
