// The files behind the stand-in: store folders with their properties, and key containers.
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/RegularFile.h"
#include "platform/StandInHooks.h"
#include "platform/StandInState.h"
#include "platform/StoreIndex.h"

#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kplatform {
namespace standin {

std::string rootFolder() { return dataFolder() + "/Orvaliser"; }

namespace detail {
namespace {

// These are the spellings canonicalStoreName returns; any other store name is unknown.
const char* const kStores[] = {"MY", "CA", "ROOT", "AddressBook"};

// A file of the stores or key containers read whole: only a regular file, never waited on.
bool readStandInFile(const std::string& path, std::string& bytes)
{
    std::vector<unsigned char> read;
    // A file larger than kStoreFileLimit, not regular, or changed in size while read gives false
    // and leaves bytes untouched.
    if (!RegularFile(path).readAll(kStoreFileLimit, read))
        return false;
    bytes.assign(read.begin(), read.end());
    return true;
}

std::vector<std::string> listFiles(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        // Only names longer than the suffix and ending with it are kept, sorted so callers see a
        // stable order.
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string propertiesFile(const std::string& store) { return storeFolder(store) + "/properties"; }

// fd holds the flock on the folder's lock file; depth counts the nested StoreFileLock objects of
// this process for that folder.
struct HeldLock {
    int fd = -1;
    int depth = 0;
};

// The store locks this process holds, by store folder (used under the stand-in's mutex).
std::map<std::string, HeldLock>& heldLocks()
{
    // The map is allocated and never deleted, so no destructor runs on it at exit.
    static auto* held = new std::map<std::string, HeldLock>();
    return *held;
}

// One line per property: <sha1> <property> <hex of the value>.
std::map<std::string, Properties> readAllProperties(const std::string& store)
{
    std::map<std::string, Properties> all;
    std::string text;
    // A missing or unreadable file reads as empty text, giving no properties.
    readStandInFile(propertiesFile(store), text);
    std::istringstream in(text);
    std::string sha1, kind, hex, value;
    while (in >> sha1 >> kind >> hex) {
        if (!fromHex(hex, value))
            continue;
        // The entry is made before the kind is checked, so a line of unknown kind still leaves an
        // empty Properties for that sha1.
        Properties& p = all[sha1];
        if (kind == "friendly") {
            p.friendlyName = value;
        } else if (kind == "keyprov") {
            std::istringstream fields(value);
            std::string container, provider, type, flags, spec;
            // The value is five NUL-ended fields; with fewer, keyProv stays unset.
            if (std::getline(fields, container, '\0') && std::getline(fields, provider, '\0') &&
                std::getline(fields, type, '\0') && std::getline(fields, flags, '\0') &&
                std::getline(fields, spec, '\0')) {
                KeyProvInfo info;
                info.container = container;
                info.provider = provider;
                // The numbers are decimal; text that is not a number reads as 0.
                info.provType = static_cast<DWORD>(std::strtoul(type.c_str(), nullptr, 10));
                info.flags = static_cast<DWORD>(std::strtoul(flags.c_str(), nullptr, 10));
                info.keySpec = static_cast<DWORD>(std::strtoul(spec.c_str(), nullptr, 10));
                p.keyProv = info;
            }
        }
    }
    return all;
}

void writeAllProperties(const std::string& store, const std::map<std::string, Properties>& all)
{
    std::string text;
    for (const auto& [sha1, p] : all) {
        // A sha1 whose Properties holds neither property writes no line.
        if (p.friendlyName)
            text += sha1 + " friendly " + hexOf(*p.friendlyName) + "\n";
        if (p.keyProv) {
            const KeyProvInfo& k = *p.keyProv;
            // Each field ends with a NUL so the getline calls in readAllProperties split them
            // back, container names with spaces included.
            std::string v = k.container + '\0' + k.provider + '\0' + std::to_string(k.provType) + '\0' +
                            std::to_string(k.flags) + '\0' + std::to_string(k.keySpec) + '\0';
            text += sha1 + " keyprov " + hexOf(v) + "\n";
        }
    }
    // The store folder may not exist yet, so it is created before the write.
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
    // An empty store name makes an object that locks nothing.
    if (folder_.empty())
        return;
    state().mutex.lock();  // held with the file lock, so one thread of this process counts the nesting
    HeldLock& held = heldLocks()[folder_];
    // A nested lock only counts depth, because a fresh descriptor's flock would wait on the one
    // this process already holds.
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
        // This waits for other processes to release the lock; an interrupted wait is retried.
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
        // The destructor will not run, so the entry made by operator[] is dropped and the mutex is
        // released here.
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
    // Only the outermost lock closes the descriptor; the mutex is unlocked each time, matching the
    // lock taken in the constructor.
    if (it != heldLocks().end() && --it->second.depth == 0) {
        ::close(it->second.fd);  // releases the file lock
        heldLocks().erase(it);
    }
    state().mutex.unlock();
}

bool whileStoreIdle(const std::string& store, const std::function<void()>& write)
{
    const std::string folder = storeFolder(store);
    Guard g(state().mutex);
    // A store this process has locked counts as busy, so write is not run.
    if (heldLocks().count(folder))
        return false;
    struct LockFile {
        int fd;
        ~LockFile()
        {
            if (fd >= 0)
                ::close(fd);  // releases the lock
        }
    } lock{::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    // With LOCK_NB, when another process holds the store this answers false at once without
    // running write; a missing store folder also fails the open and gives false.
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    write();
    return true;
}

X509Ptr parseDer(const Bytes& der)
{
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    // Trailing bytes after the certificate refuse the whole input.
    if (!cert || p != der.data() + der.size())
        return X509Ptr(nullptr, X509_free);
    return cert;
}

Bytes derOf(X509* cert)
{
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    Bytes out;
    // A failed encoding gives empty bytes.
    if (len > 0)
        out.assign(der, der + len);
    OPENSSL_free(der);
    return out;
}

void saveCert(const std::string& store, const StoredCert& cert, const std::string& replaceFile)
{
    StoreFileLock lock(store);
    const std::string folder = storeFolder(store);
    makeFolders(folder);
    std::string file = replaceFile;
    if (file.empty()) {
        // The new number is one past the largest among the .der names: with 00000003.der and
        // 00000007.der the new file is 00000008.der, and a name that is no number counts as 0.
        unsigned long next = 1;
        for (const std::string& n : listFiles(folder, ".der"))
            next = std::max(next, std::strtoul(n.c_str(), nullptr, 10) + 1);
        char name[32];
        std::snprintf(name, sizeof name, "%08lu.der", next);
        file = name;
    }
    writeFileAtomically(folder + "/" + file, std::string(cert.der.begin(), cert.der.end()), 0600);
    forgetStore(store);
    // Saved under the same lock; the nested StoreFileLock only adds to its depth.
    saveProperties(store, cert.sha1, cert.props);
}

void saveProperties(const std::string& store, const std::string& sha1, const Properties& props)
{
    StoreFileLock lock(store);
    auto all = readAllProperties(store);
    // With no property left, the sha1's lines vanish from the file instead of staying empty.
    if (!props.friendlyName && !props.keyProv)
        all.erase(sha1);
    else
        all[sha1] = props;
    writeAllProperties(store, all);
}

// Reads without taking the store lock.
std::map<std::string, Properties> loadAllProperties(const std::string& store) { return readAllProperties(store); }

Properties loadProperties(const std::string& store, const std::string& sha1)
{
    auto all = readAllProperties(store);
    auto it = all.find(sha1);
    return it == all.end() ? Properties() : it->second;
}

std::string encodeContainerName(const std::string& name)
{
    // A name over 120 bytes gives an empty result, which the path builders below pass on as an
    // empty path; the longest result is k plus 240 hex digits.
    if (name.size() > 120)
        return std::string();
    return "k" + hexOf(name);
}

std::string capiContainerFolder(const std::string& name)
{
    std::string enc = encodeContainerName(name);
    // An empty encoded name stays empty instead of becoming a bare folder path.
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
    // An empty path never exists, so an over-long container name reads as absent.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

PKey loadKey(const std::string& path)
{
    std::string bytes;
    // An empty file is no key.
    if (!readStandInFile(path, bytes) || bytes.empty())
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
    // The DER buffer is wiped as it is freed, and the copy in bytes is cleansed after writing.
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    makeFolders(path.substr(0, path.rfind('/')));
    writeFileAtomically(path, bytes, 0600);
    // len was positive, so bytes is not empty and &bytes[0] is valid.
    OPENSSL_cleanse(&bytes[0], bytes.size());
}

bool isKnownCapiProvider(const std::string& name, DWORD type)
{
    // Only these two provider types are accepted. An empty name accepts either type; otherwise the
    // name must match one listed for its type.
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
    std::string hex = hexOf(r, sizeof r);
    // The 16 random bytes become 32 upper-case hex digits, grouped 8-4-4-4-12 inside braces.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20) + "}";
}

} // namespace detail
} // namespace standin
} // namespace kplatform
