// The files behind the stand-in: store folders with their properties, and key containers.
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "platform/StandInState.h"
#include "platform/StoreIndex.h"
#include "platform/StoreSnapshots.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace kplatform {
namespace standin {

std::string rootFolder() { return dataFolder() + "/Orvaliser"; }

namespace detail {
namespace {

const char* const kStores[] = {"MY", "CA", "ROOT", "AddressBook"};
const char kHex[] = "0123456789abcdef";
// An index from this size on (some 250 certificates) is read beside the stamping: below it, starting a
// thread costs more than the reading.
constexpr off_t kIndexBytesReadAside = 32 * 1024;

std::string toHex(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

bool fromHex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string readWhole(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return ok ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

std::vector<std::string> listFiles(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string propertiesFile(const std::string& store) { return storeFolder(store) + "/properties"; }

struct HeldLock {
    int fd = -1;
    int depth = 0;
};

// The store locks this process holds, by store folder (used under the stand-in's mutex).
std::map<std::string, HeldLock>& heldLocks()
{
    static auto* held = new std::map<std::string, HeldLock>();
    return *held;
}

// One line per property: <sha1> <property> <hex of the value>.
std::map<std::string, Properties> readAllProperties(const std::string& store)
{
    std::map<std::string, Properties> all;
    bool ok = false;
    std::istringstream in(readWhole(propertiesFile(store), ok));
    std::string sha1, kind, hex, value;
    while (in >> sha1 >> kind >> hex) {
        if (!fromHex(hex, value))
            continue;
        Properties& p = all[sha1];
        if (kind == "friendly") {
            p.friendlyName = value;
        } else if (kind == "keyprov") {
            std::istringstream fields(value);
            std::string container, provider, type, flags, spec;
            if (std::getline(fields, container, '\0') && std::getline(fields, provider, '\0') &&
                std::getline(fields, type, '\0') && std::getline(fields, flags, '\0') &&
                std::getline(fields, spec, '\0')) {
                KeyProvInfo info;
                info.container = container;
                info.provider = provider;
                info.provType = static_cast<DWORD>(std::strtoul(type.c_str(), nullptr, 10));
                info.flags = static_cast<DWORD>(std::strtoul(flags.c_str(), nullptr, 10));
                info.keySpec = static_cast<DWORD>(std::strtoul(spec.c_str(), nullptr, 10));
                p.keyProv = info;
            }
        }
    }
    return all;
}

void forgetStore(const std::string& store);  // drops the cached reading of the store

void writeAllProperties(const std::string& store, const std::map<std::string, Properties>& all)
{
    std::string text;
    for (const auto& [sha1, p] : all) {
        if (p.friendlyName)
            text += sha1 + " friendly " + toHex(*p.friendlyName) + "\n";
        if (p.keyProv) {
            const KeyProvInfo& k = *p.keyProv;
            std::string v = k.container + '\0' + k.provider + '\0' + std::to_string(k.provType) + '\0' +
                            std::to_string(k.flags) + '\0' + std::to_string(k.keySpec) + '\0';
            text += sha1 + " keyprov " + toHex(v) + "\n";
        }
    }
    makeFolders(storeFolder(store));
    writeFileAtomically(propertiesFile(store), text, 0600);
    forgetStore(store);
}

} // namespace

std::string canonicalStoreName(const std::string& name)
{
    for (const char* s : kStores) {
        std::string c = s;
        if (c.size() == name.size() &&
            std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
            return c;
    }
    return std::string();
}

std::string storeFolder(const std::string& store) { return rootFolder() + "/SystemCertificates/" + store; }

StoreFileLock::StoreFileLock(const std::string& store) : folder_(store.empty() ? store : storeFolder(store))
{
    if (folder_.empty())
        return;
    state().mutex.lock();  // held with the file lock, so one thread of this process counts the nesting
    HeldLock& held = heldLocks()[folder_];
    if (held.depth > 0) {
        ++held.depth;
        return;
    }
    try {
        makeFolders(folder_);
        const std::string path = folder_ + "/lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const std::string reason = std::strerror(errno);
                ::close(fd);
                throw std::runtime_error("cannot lock " + path + ": " + reason);
            }
        }
        held.fd = fd;
        held.depth = 1;
        removeStaleTemporaries(folder_);  // no writer is at work in the folder now
    } catch (...) {
        heldLocks().erase(folder_);
        state().mutex.unlock();
        throw;
    }
}

StoreFileLock::~StoreFileLock()
{
    if (folder_.empty())
        return;
    auto it = heldLocks().find(folder_);
    if (it != heldLocks().end() && --it->second.depth == 0) {
        ::close(it->second.fd);  // releases the file lock
        heldLocks().erase(it);
    }
    state().mutex.unlock();
}

std::string sha1Hex(const Bytes& der)
{
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), md);
    return toHex(std::string(reinterpret_cast<char*>(md), sizeof md));
}

std::string sha256Hex(const std::string& bytes)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    return toHex(std::string(reinterpret_cast<char*>(md), sizeof md));
}

X509Ptr parseDer(const Bytes& der)
{
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (!cert || p != der.data() + der.size())
        return X509Ptr(nullptr, X509_free);
    return cert;
}

Bytes derOf(X509* cert)
{
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    Bytes out;
    if (len > 0)
        out.assign(der, der + len);
    OPENSSL_free(der);
    return out;
}

namespace {

// A store's certificate files, then its properties file.
std::vector<FileStamp> stampOf(const std::string& folder)
{
    std::vector<FileStamp> stamps = certificateFileStamps(folder);
    stamps.push_back(fileStamp(folder, "properties"));
    return stamps;
}

struct CachedStore {
    std::vector<FileStamp> stamp;
    std::shared_ptr<const StoreReading> reading;
    unsigned long checkedIn = 0;  // the request scope in which the stamp was last compared
};

struct StoreCache {
    std::mutex mutex;
    std::map<std::string, CachedStore> stores;  // by store folder
    int scopeDepth = 0;
    unsigned long scope = 0;  // counts the outermost request scopes opened
};

StoreCache& storeCache()
{
    static auto* cache = new StoreCache();  // used until the process ends
    return *cache;
}

// A change of this process: the next call compares the files again and reads what changed.
void forgetStore(const std::string& store)
{
    StoreCache& cache = storeCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    auto it = cache.stores.find(storeFolder(store));
    if (it != cache.stores.end())
        it->second.checkedIn = 0;
}

// Reads the files that differ from the last reading (`previous`, may be null); the others keep their
// entries, with the properties as the properties file holds them now. `complete` tells whether every
// file could be read.
StoreSnapshot readStore(const std::string& store, const std::vector<FileStamp>& stamp,
                        const CachedStore* previous, bool& complete)
{
    complete = true;
    std::map<std::string, const StoredCert*> kept;
    std::vector<StoredCert> readBefore;  // what a reading from the index had read
    if (previous) {
        std::map<std::string, const FileStamp*> before;
        for (const FileStamp& f : previous->stamp)
            before[f.name] = &f;
        if (!previous->reading->whole())
            readBefore = previous->reading->readSoFar();
        for (const StoredCert& c : previous->reading->whole() ? *previous->reading->whole() : readBefore) {
            if (before.count(c.file))
                kept[c.file] = &c;
        }
        for (const FileStamp& f : stamp) {
            auto old = before.find(f.name);
            if (old == before.end() || !(*old->second == f))
                kept.erase(f.name);
        }
    }
    auto certs = std::make_shared<std::vector<StoredCert>>();
    certs->reserve(stamp.size());
    auto props = readAllProperties(store);
    const std::string folder = storeFolder(store);
    for (const FileStamp& f : stamp) {
        if (f.name == "properties")
            continue;
        StoredCert c;
        auto same = kept.find(f.name);
        if (same != kept.end()) {
            c = *same->second;
        } else {
            bool ok = false;
            countCertificateFileRead();
            std::string bytes = readWhole(folder + "/" + f.name, ok);
            if (!ok) {
                complete = false;
                continue;
            }
            c.file = f.name;
            c.der.assign(bytes.begin(), bytes.end());
            if (!factsOf(c).wellFormed)
                continue;  // a stray file is no certificate of the store
            c.sha1 = sha1Hex(c.der);
        }
        auto it = props.find(c.sha1);
        c.props = it != props.end() ? it->second : Properties();
        certs->push_back(std::move(c));
    }
    return certs;
}

// Writes the store's index for a whole reading of its files (`stamp`, read as `certs`) when the index
// does not hold it already and no change of the store is under way (the store's lock is free). The
// index only saves work: a failure leaves it for a later reading.
void refreshIndex(const std::string& store, const std::vector<FileStamp>& stamp, const std::vector<StoredCert>& certs)
{
    const std::string folder = storeFolder(store);
    std::map<std::string, const StoredCert*> byFile;
    for (const StoredCert& c : certs)
        byFile[c.file] = &c;
    std::vector<IndexEntry> entries;
    for (const FileStamp& f : stamp) {
        if (f.name == "properties")
            continue;
        IndexEntry e;
        e.file = f;
        auto it = byFile.find(f.name);
        if (it != byFile.end()) {
            e.sha1 = it->second->sha1;
            e.subjectKey = subjectKeyOf(*it->second);
        }
        entries.push_back(std::move(e));
    }
    const std::string text = storeIndexText(entries);
    if (entries.empty() || text.empty() || storeIndexIs(folder, text))
        return;
    Guard g(state().mutex);
    if (heldLocks().count(folder))
        return;
    struct LockFile {
        int fd;
        ~LockFile()
        {
            if (fd >= 0)
                ::close(fd);  // releases the lock
        }
    } lock{::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        return;
    try {
        writeFileAtomically(storeIndexFile(folder), text, 0600);
    } catch (const std::exception&) {
    }
}

// The store's reading: the one kept when this request scope checked it already (unless `fresh`) or when
// the files still match it; else, unless `whole` is asked for, one from the store's index when the
// index is current; else the files read (only those that changed since the kept reading). A reading
// for lookups (`lookup`) also writes the index it did not find current; enumerations and changes,
// which read every file anyway, leave it.
std::shared_ptr<const StoreReading> readingOf(const std::string& store, bool fresh, bool whole, bool lookup)
{
    StoreCache& cache = storeCache();
    const std::string folder = storeFolder(store);
    auto fits = [whole](const CachedStore& kept) { return !whole || kept.reading->whole(); };
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        auto it = cache.stores.find(folder);
        if (!fresh && cache.scopeDepth > 0 && it != cache.stores.end() && it->second.checkedIn == cache.scope &&
            fits(it->second))
            return it->second.reading;
        kept = it != cache.stores.end();
    }
    // With no reading kept to compare with, a large index is read on a thread of its own while the
    // files are stamped.
    std::future<std::optional<std::vector<IndexEntry>>> indexReading;
    if (!whole && !kept && storeIndexSize(folder) >= kIndexBytesReadAside) {
        try {
            indexReading = std::async(std::launch::async, readStoreIndex, folder);
        } catch (const std::system_error&) {
            // No thread: it is read after the stamps.
        }
    }
    std::vector<FileStamp> stamp = stampOf(folder);
    std::optional<CachedStore> previous;
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        auto it = cache.stores.find(folder);
        if (it != cache.stores.end()) {
            if (it->second.stamp == stamp && fits(it->second)) {
                if (cache.scopeDepth > 0)
                    it->second.checkedIn = cache.scope;
                return it->second.reading;
            }
            previous = it->second;
        }
    }
    // Read without the cache's lock: reading takes the stand-in's mutex, which callers take first.
    std::shared_ptr<const StoreReading> reading;
    if (!whole && stamp.size() > 1) {
        std::optional<std::vector<IndexEntry>> index =
            indexReading.valid() ? indexReading.get() : readStoreIndex(folder);
        // The stamps end with the properties file's, which the index does not list.
        const std::vector<FileStamp> files(stamp.begin(), stamp.end() - 1);
        if (index && indexDescribes(*index, files))
            reading = std::make_shared<const StoreReading>(store, std::move(*index));
    }
    if (!reading) {
        bool complete = false;
        StoreSnapshot certs = readStore(store, stamp, previous ? &*previous : nullptr, complete);
        if (complete && lookup)
            refreshIndex(store, stamp, *certs);
        reading = std::make_shared<const StoreReading>(certs);
    }
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.stores.insert_or_assign(folder, CachedStore{std::move(stamp), reading, cache.scopeDepth > 0 ? cache.scope : 0});
    return reading;
}

} // namespace

StoreSnapshot loadStoreSnapshot(const std::string& store) { return readingOf(store, false, true, false)->whole(); }

StoreSnapshot freshStoreSnapshot(const std::string& store) { return readingOf(store, true, true, false)->whole(); }

std::shared_ptr<const StoreReading> storeReading(const std::string& store)
{
    return readingOf(store, false, false, true);
}

std::shared_ptr<const StoreReading> wholeStoreReading(const std::string& store)
{
    return readingOf(store, true, true, true);
}

void forgetStoreReadings()
{
    StoreCache& cache = storeCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.stores.clear();
}

std::vector<StoredCert> loadStore(const std::string& store)
{
    return *loadStoreSnapshot(store);
}

void saveCert(const std::string& store, const StoredCert& cert, const std::string& replaceFile)
{
    StoreFileLock lock(store);
    const std::string folder = storeFolder(store);
    makeFolders(folder);
    std::string file = replaceFile;
    if (file.empty()) {
        unsigned long next = 1;
        for (const std::string& n : listFiles(folder, ".der"))
            next = std::max(next, std::strtoul(n.c_str(), nullptr, 10) + 1);
        char name[32];
        std::snprintf(name, sizeof name, "%08lu.der", next);
        file = name;
    }
    writeFileAtomically(folder + "/" + file, std::string(cert.der.begin(), cert.der.end()), 0600);
    forgetStore(store);
    saveProperties(store, cert.sha1, cert.props);
}

void saveProperties(const std::string& store, const std::string& sha1, const Properties& props)
{
    StoreFileLock lock(store);
    auto all = readAllProperties(store);
    if (!props.friendlyName && !props.keyProv)
        all.erase(sha1);
    else
        all[sha1] = props;
    writeAllProperties(store, all);
}

std::map<std::string, Properties> loadAllProperties(const std::string& store) { return readAllProperties(store); }

Properties loadProperties(const std::string& store, const std::string& sha1)
{
    auto all = readAllProperties(store);
    auto it = all.find(sha1);
    return it == all.end() ? Properties() : it->second;
}

std::string encodeContainerName(const std::string& name)
{
    if (name.size() > 120)
        return std::string();
    return "k" + toHex(name);
}

std::string capiContainerFolder(const std::string& name)
{
    std::string enc = encodeContainerName(name);
    return enc.empty() ? enc : rootFolder() + "/Crypto/RSA/" + enc;
}

std::string capiKeyFile(const std::string& name, DWORD keySpec)
{
    std::string folder = capiContainerFolder(name);
    return folder.empty() ? folder : folder + "/" + std::to_string(keySpec) + ".p8";
}

std::string cngKeyFile(const std::string& name)
{
    std::string enc = encodeContainerName(name);
    return enc.empty() ? enc : rootFolder() + "/Crypto/Keys/" + enc + ".p8";
}

bool fileExists(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

PKey loadKey(const std::string& path)
{
    bool ok = false;
    std::string bytes = readWhole(path, ok);
    if (!ok || bytes.empty())
        return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes.size()));
    if (!info)
        return nullptr;
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    return key ? PKey(key, EVP_PKEY_free) : nullptr;
}

void saveKey(const std::string& path, EVP_PKEY* key)
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    if (!info)
        throw std::runtime_error("cannot encode the key");
    unsigned char* der = nullptr;
    int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (len <= 0)
        throw std::runtime_error("cannot encode the key");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    makeFolders(path.substr(0, path.rfind('/')));
    writeFileAtomically(path, bytes, 0600);
    OPENSSL_cleanse(&bytes[0], bytes.size());
}

bool isKnownCapiProvider(const std::string& name, DWORD type)
{
    if (type != PROV_RSA_FULL && type != PROV_RSA_AES)
        return false;
    if (name.empty())
        return true;
    if (type == PROV_RSA_AES)
        return name == "Microsoft Enhanced RSA and AES Cryptographic Provider";
    return name == "Microsoft Base Cryptographic Provider v1.0" ||
           name == "Microsoft Enhanced Cryptographic Provider v1.0" ||
           name == "Microsoft Strong Cryptographic Provider";
}

std::string newContainerName()
{
    unsigned char r[16];
    if (RAND_bytes(r, sizeof r) != 1)
        throw std::runtime_error("no random bytes");
    std::string hex = toHex(std::string(reinterpret_cast<char*>(r), sizeof r));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20) + "}";
}

} // namespace detail
} // namespace standin
} // namespace kplatform

namespace kplatform {

StoreRequestScope::StoreRequestScope()
{
    standin::detail::StoreCache& cache = standin::detail::storeCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    if (cache.scopeDepth++ == 0)
        ++cache.scope;
}

StoreRequestScope::~StoreRequestScope()
{
    standin::detail::StoreCache& cache = standin::detail::storeCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    --cache.scopeDepth;
}

} // namespace kplatform
