// The stores' readings: kept per store folder and request scope, read whole from the certificate files or
// taken from the store's index, and the index written again after a whole reading.
#include "platform/AtomicFile.h"
#include "platform/StandInState.h"
#include "platform/StoreIndex.h"
#include "platform/StoreSnapshots.h"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace kplatform {
namespace standin {
namespace detail {
namespace {

// An index from this size on (some 250 certificates) is read beside the stamping: below it, starting a
// thread costs more than the reading.
constexpr off_t kIndexBytesReadAside = 32 * 1024;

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
    auto props = loadAllProperties(store);
    const std::string folder = storeFolder(store);
    for (const FileStamp& f : stamp) {
        if (f.name == "properties")
            continue;
        StoredCert c;
        auto same = kept.find(f.name);
        if (same != kept.end()) {
            c = *same->second;
        } else {
            countCertificateFileRead();
            FileStamp read;
            const StoreFileRead result = readStoreFile(folder, f.name, c.der, read);
            if (result == StoreFileRead::Unreadable) {
                complete = false;
                continue;
            }
            c.file = f.name;
            if (result != StoreFileRead::Read || !factsOf(c).wellFormed)
                continue;  // a stray file, or no regular file (a FIFO, a folder, a link): no certificate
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
    try {
        whileStoreIdle(store, [&] { writeFileAtomically(storeIndexFile(folder), text, 0600); });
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

// A change of this process: the next call compares the files again and reads what changed.
void forgetStore(const std::string& store)
{
    StoreCache& cache = storeCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    auto it = cache.stores.find(storeFolder(store));
    if (it != cache.stores.end())
        it->second.checkedIn = 0;
}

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
