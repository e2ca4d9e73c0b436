// Test hooks of the store and key-container stand-in.
#include "platform/StandInHooks.h"

#include "platform/Folders.h"
#include "platform/StandInState.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kplatform {
namespace standin {

using namespace detail;

void reset()
{
    Guard g(state().mutex);
    std::error_code ec;
    // The error_code overload keeps a failed or partial removal from throwing; the error is
    // ignored, so reset itself never fails on the files.
    std::filesystem::remove_all(rootFolder(), ec);
    // Kept readings describe files just removed, so they are dropped. The handle tables are not
    // touched, which is why handles that are still open stay valid.
    forgetStoreReadings();
    state().failures.clear();
    state().calls.clear();
    SetLastError(0);
}

LiveHandles liveHandles()
{
    Guard g(state().mutex);
    LiveHandles h;
    h.stores = static_cast<long>(state().stores.size());
    // Each context entry adds its reference count, so one entry with refs 3 counts 3. The entry is
    // erased by releaseContext only when its count reaches 0.
    for (const auto& c : state().contexts)
        h.contexts += c.second->refs;
    h.chains = static_cast<long>(state().chains.size());
    h.providers = static_cast<long>(state().providers.size());
    h.keys = static_cast<long>(state().keys.size());
    h.hashes = static_cast<long>(state().hashes.size());
    h.ncryptKeys = static_cast<long>(state().ncryptKeys.size());
    h.buffers = state().buffers;
    return h;
}

long callCount(const std::string& function)
{
    Guard g(state().mutex);
    auto it = state().calls.find(function);
    // find is used instead of operator[], so asking about a function never called inserts nothing
    // and reads as 0.
    return it == state().calls.end() ? 0 : it->second;
}

void failNext(const std::string& function, std::uint32_t code)
{
    Guard g(state().mutex);
    // The failure is appended; injected() consumes the first entry whose name matches, so two
    // failures queued for one function are used in the order given.
    state().failures.emplace_back(function, code);
}

void seedKey(const SeedKey& key)
{
    const unsigned char* p = key.pkcs8.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.pkcs8.size())), EVP_PKEY_free);
    if (!pkey)
        throw std::invalid_argument("seedKey: not a private key");
    // Any kind but Cng, None included, picks the CryptoAPI file, so the None check has to follow.
    // An empty name means the container name was refused.
    const std::string file = key.kind == KeyKind::Cng ? cngKeyFile(key.container)
                                                      : capiKeyFile(key.container, key.keySpec);
    if (key.kind == KeyKind::None || file.empty())
        throw std::invalid_argument("seedKey: no container");
    saveKey(file, pkey.get());
}

void seedStore(const std::string& store, const std::vector<unsigned char>& der, const std::string& friendlyName,
               const SeedKey& key)
{
    const std::string name = canonicalStoreName(store);
    if (name.empty() || !parseDer(der))
        throw std::invalid_argument("seedStore: unknown store or not a certificate");
    // With an empty pkcs8 no key file is written; the certificate below still gets the key link.
    if (key.kind != KeyKind::None && !key.pkcs8.empty())
        seedKey(key);
    StoredCert cert;
    cert.der = der;
    cert.sha1 = sha1Hex(der);
    if (!friendlyName.empty())
        cert.props.friendlyName = friendlyName;
    // KeyKind::None leaves keyProv unset, so the certificate carries no key link.
    if (key.kind == KeyKind::CryptoApi)
        cert.props.keyProv = KeyProvInfo{key.container, "Microsoft Enhanced RSA and AES Cryptographic Provider",
                                         PROV_RSA_AES, 0, key.keySpec};
    else if (key.kind == KeyKind::Cng)
        cert.props.keyProv = KeyProvInfo{key.container, "Microsoft Software Key Storage Provider", 0, 0, 0};
    std::string replace;
    // A stored certificate with the same SHA-1 has its file overwritten instead of a second copy
    // being added, so reseeding is idempotent. With several matches the last one's file is used.
    for (const StoredCert& c : loadStore(name))
        if (c.sha1 == cert.sha1)
            replace = c.file;
    saveCert(name, cert, replace);
}

std::vector<std::vector<unsigned char>> storeContents(const std::string& store)
{
    std::vector<std::vector<unsigned char>> out;
    for (const StoredCert& c : loadStore(canonicalStoreName(store)))
        out.push_back(c.der);
    return out;
}

std::string friendlyName(const std::string& store, const std::vector<unsigned char>& der)
{
    // Properties are kept under the certificate's SHA-1, so the bytes alone find them; an unset
    // friendly name gives "".
    Properties p = loadProperties(canonicalStoreName(store), sha1Hex(der));
    return p.friendlyName ? *p.friendlyName : std::string();
}

std::map<std::string, std::string> keyContainerFiles()
{
    std::map<std::string, std::string> files;
    const std::filesystem::path root = rootFolder();
    std::error_code ec;
    // With the error_code overloads, a missing Crypto folder or a failed step ends the walk
    // quietly, and the map holds whatever was collected up to then.
    for (auto it = std::filesystem::recursive_directory_iterator(root / "Crypto", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keys are paths relative to the root, such as one under "Crypto/...". Comparing two maps
        // shows which container files were added, removed or rewritten.
        files[it->path().lexically_relative(root).string()] = sha256Hex(bytes);
    }
    return files;
}

std::string keyFile(KeyKind kind, const std::string& container, std::uint32_t keySpec)
{
    // As in seedKey, every kind other than Cng, None included, maps to the CryptoAPI file for
    // keySpec.
    return kind == KeyKind::Cng ? cngKeyFile(container) : capiKeyFile(container, keySpec);
}

} // namespace standin
} // namespace kplatform
