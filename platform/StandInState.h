#pragma once
// Internal state of the certificate-store and key-container stand-in: handle tables, call counters,
// injected failures, and the files behind stores and containers. Not for use outside platform/.
#include "platform/CertDer.h"
#include "platform/HexDigests.h"
#include "platform/NCrypt.h"
#include "platform/StoreIndex.h"
#include "platform/WinCrypt.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kplatform {
namespace standin {
namespace detail {

using Bytes = std::vector<unsigned char>;
using PKey = std::shared_ptr<EVP_PKEY>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// ---- properties and store files -------------------------------------------------------------

struct KeyProvInfo {
    std::string container;   // UTF-8
    std::string provider;    // UTF-8
    DWORD provType = 0;      // 0: a CNG key storage provider
    DWORD flags = 0;
    DWORD keySpec = 0;
};

struct Properties {
    std::optional<std::string> friendlyName;  // UTF-8
    std::optional<KeyProvInfo> keyProv;
};

// What is learnt of one stored certificate on first use (under the stand-in's mutex), shared by the
// copies of its entry, of the snapshots that keep it and of the contexts made from it.
struct CertInfo {
    bool factsRead = false;
    CertDerFacts facts;
    std::string subjectKey;  // empty until first asked for
    bool decoded = false;
    std::shared_ptr<X509> x509;  // null when the bytes do not decode
};

struct StoredCert {
    std::string file;  // file name inside the store folder; empty for memory stores
    Bytes der;         // set before the first use of `info`
    std::string sha1;  // lower-case hex
    Properties props;
    std::shared_ptr<CertInfo> info = std::make_shared<CertInfo>();
};

const CertDerFacts& factsOf(const StoredCert& cert);
// The decoded certificate, decoded once for all copies; null unless the bytes are one certificate.
std::shared_ptr<X509> decodedOf(const StoredCert& cert);
std::shared_ptr<X509> decodedOf(CertInfo& info, const Bytes& der);

using StoreSnapshot = std::shared_ptr<const std::vector<StoredCert>>;

// The key of the certificate's subject in a store's index (subjectKeyOf of StoreIndex.h), once.
const std::string& subjectKeyOf(const StoredCert& cert);

// What a file of a store's index no longer holds: the store changed after its index was checked.
class StaleStoreReading : public std::runtime_error {
public:
    StaleStoreReading() : std::runtime_error("the store changed while it was read") {}
};

// One reading of a store: its certificates in store order, each known by SHA-1 and subject key. A
// whole reading holds every certificate; a reading made from the store's index reads a certificate's
// file only when `at` first asks for it, and throws StaleStoreReading when the file no longer holds
// what the index says. Used under the stand-in's mutex.
class StoreReading {
public:
    explicit StoreReading(StoreSnapshot whole);
    StoreReading(const std::string& store, std::vector<IndexEntry> index);

    std::size_t size() const;
    const std::string& sha1(std::size_t i) const;
    // The places, in order, of the certificates whose subject may be named by `keys` (lookupKeysOf).
    std::vector<std::size_t> named(const std::vector<std::string>& keys) const;
    StoredCert at(std::size_t i) const;
    // Null for a reading made from the index.
    const StoreSnapshot& whole() const { return whole_; }
    // The certificates read so far.
    std::vector<StoredCert> readSoFar() const;

private:
    const std::string& subjectKey(std::size_t i) const;

    std::string store_;
    StoreSnapshot whole_;
    std::vector<IndexEntry> indexed_;  // the certificates' entries only
    mutable std::map<std::size_t, StoredCert> read_;
    mutable std::optional<std::map<std::string, Properties>> props_;
    mutable std::optional<std::map<std::string, std::vector<std::size_t>>> byKey_;
};

// "MY", "CA", "ROOT", "AddressBook" for any case of those names; "" otherwise.
std::string canonicalStoreName(const std::string& name);
std::string storeFolder(const std::string& store);
std::vector<StoredCert> loadStore(const std::string& store);
// The store's certificates as its files hold them; a file is read again only when it changed. While a
// request scope is open, the snapshot checked first in it is answered without looking at the files;
// a change this process makes is seen at the next call.
StoreSnapshot loadStoreSnapshot(const std::string& store);
// As its files hold it now, also inside a request scope (for changes, under the store's lock).
StoreSnapshot freshStoreSnapshot(const std::string& store);
// The store's reading for lookups: its index when the index is current (the whole reading otherwise),
// kept as loadStoreSnapshot keeps its snapshot.
std::shared_ptr<const StoreReading> storeReading(const std::string& store);
// The store as its files hold it now, read whole.
std::shared_ptr<const StoreReading> wholeStoreReading(const std::string& store);
// Runs `use` on the store's reading; when the store changed under a reading made from its index, runs
// it again on the whole store.
template <typename Use>
auto withStoreReading(const std::string& store, Use&& use) -> decltype(use(std::declval<const StoreReading&>()))
{
    try {
        return use(*storeReading(store));
    } catch (const StaleStoreReading&) {
        return use(*wholeStoreReading(store));
    }
}
// Drops every kept reading (the stores' files were removed behind the stand-in's back).
void forgetStoreReadings();
// After a change of this process to the store: its next use compares the files again.
void forgetStore(const std::string& store);
// Adds or, when `replaceFile` is given, overwrites; writes the properties under the certificate's hash.
void saveCert(const std::string& store, const StoredCert& cert, const std::string& replaceFile = std::string());
void saveProperties(const std::string& store, const std::string& sha1, const Properties& props);
Properties loadProperties(const std::string& store, const std::string& sha1);
std::map<std::string, Properties> loadAllProperties(const std::string& store);  // by SHA-1

// An exclusive lock, between processes, on the files of a persisted store while a change reads and
// rewrites them; nested locks of one process share it. An empty name (a memory store) locks nothing.
// Throws std::runtime_error when the lock cannot be taken.
class StoreFileLock {
public:
    explicit StoreFileLock(const std::string& store);
    ~StoreFileLock();
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;

private:
    std::string folder_;
};

// Runs `write` under the store's lock when no change of the store is under way: this process holds
// none of its locks and the lock is free at once. False when it did not run.
bool whileStoreIdle(const std::string& store, const std::function<void()>& write);

X509Ptr parseDer(const Bytes& der);  // null unless the bytes are exactly one certificate
Bytes derOf(X509* cert);            // empty when the certificate cannot be encoded

// ---- key containers ---------------------------------------------------------------------------

enum class ContainerKind { CryptoApi, Cng };

// A container name (UTF-8) as a file-name part that no text can turn into a path; "" when refused.
std::string encodeContainerName(const std::string& name);
std::string capiContainerFolder(const std::string& name);  // "" when refused
std::string capiKeyFile(const std::string& name, DWORD keySpec);
std::string cngKeyFile(const std::string& name);
bool fileExists(const std::string& path);
PKey loadKey(const std::string& path);  // null when missing or unreadable
void saveKey(const std::string& path, EVP_PKEY* key);  // PKCS#8, mode 0600; throws on failure
bool isKnownCapiProvider(const std::string& name, DWORD type);
std::string newContainerName();  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"

// ---- handles ------------------------------------------------------------------------------------

struct StoreObject {
    std::string name;                 // canonical system store; empty for a memory store
    std::vector<StoredCert> memory;   // the certificates of a memory store
};

struct CachedKey {
    bool ncrypt = false;
    std::uintptr_t handle = 0;
    DWORD keySpec = 0;
};

struct ContextObject {
    CERT_CONTEXT pub{};
    long refs = 1;
    std::shared_ptr<StoreObject> store;  // null for chain elements
    Bytes der;
    std::string sha1;
    std::shared_ptr<CertInfo> info;      // shared with the stored certificate it was made from
    std::size_t position = 0;            // index in the store listing it came from
    Properties localProps;               // properties of a context without a store
    std::optional<CachedKey> cached;
};

struct ProviderObject {
    std::string container;  // UTF-8; unused for a verify context
    bool verifyContext = false;
    std::map<DWORD, std::pair<PKey, bool>> ephemeral;  // keys of a verify context: key, exportable
};

struct KeyObject {
    HCRYPTPROV provider = 0;
    DWORD keySpec = 0;
    PKey key;
    bool exportable = false;
};

struct HashObject {
    HCRYPTPROV provider = 0;
    ALG_ID algorithm = 0;
    std::shared_ptr<EVP_MD_CTX> ctx;
    bool finished = false;
};

struct NKeyObject {
    PKey key;          // null for a storage-provider handle
    std::string file;  // the key's file, removed by NCryptDeleteKey
};

struct State {
    std::recursive_mutex mutex;
    std::map<StoreObject*, std::shared_ptr<StoreObject>> stores;
    std::map<const CERT_CONTEXT*, std::unique_ptr<ContextObject>> contexts;
    std::map<const CERT_CHAIN_CONTEXT*, std::shared_ptr<void>> chains;
    std::map<std::uintptr_t, ProviderObject> providers;
    std::map<std::uintptr_t, KeyObject> keys;
    std::map<std::uintptr_t, HashObject> hashes;
    std::map<std::uintptr_t, NKeyObject> ncryptKeys;
    std::map<std::string, long> calls;
    std::vector<std::pair<std::string, DWORD>> failures;
    long buffers = 0;
    std::uintptr_t nextHandle = 0x1000;
};

State& state();
using Guard = std::lock_guard<std::recursive_mutex>;

// Counts the call; answers true (with the code) when a failure was injected for it.
bool injected(const char* function, DWORD& code);
// Counts one read of a store's certificate file (callCount "ReadCertificateFile").
void countCertificateFileRead();
std::uintptr_t newHandle();

// Context handling used by several calls.
PCCERT_CONTEXT makeContext(const std::shared_ptr<StoreObject>& store, const StoredCert& cert);
ContextObject* findContext(PCCERT_CONTEXT context);
StoreObject* findStore(HCERTSTORE store);
void releaseContext(ContextObject* object);  // drops one reference
Properties contextProperties(const ContextObject& object);
void setContextProperties(ContextObject& object, const Properties& props);
StoreSnapshot storeCertificates(const StoreObject& store);
// Adds `cert` under `disposition`; answers false with the last error set on failure.
bool addToStore(const std::shared_ptr<StoreObject>& store, StoredCert cert, DWORD disposition,
                PCCERT_CONTEXT* added);

// Release of cached key handles (CryptoAPI or CNG).
void releaseCachedKey(const CachedKey& key);

// Opens a key container's key for use. Answers 0 and sets `error` when it cannot.
HCRYPTPROV openCapiProvider(const std::string& container, DWORD& error);
NCRYPT_KEY_HANDLE openNcryptKey(const KeyProvInfo& info, DWORD& error);

// Digest of a CryptoAPI algorithm identifier or a CNG algorithm name; null when unknown.
const EVP_MD* digestOfAlgId(ALG_ID algorithm);
const EVP_MD* digestOfName(const std::string& name);

std::string toUtf8(LPCWSTR text);  // throws std::range_error on text that is not Unicode
std::wstring toWide(const std::string& utf8);

} // namespace detail
} // namespace standin
} // namespace kplatform
