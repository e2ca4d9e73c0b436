#pragma once
// Test hooks of the certificate-store and key-container stand-in: wipe its files, seed stores and
// containers, count live handles and calls, and make a chosen call fail with a chosen code.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kplatform {
namespace standin {

// Where the stand-in keeps its files: <data folder>/Orvaliser (stores under SystemCertificates/,
// key containers under Crypto/).
std::string rootFolder();

// Removes every store and key container of the current user and forgets injected failures; sets the
// calling thread's last error to 0. Handles still open stay valid.
void reset();

// Handles (and references of certificate contexts) not yet released.
struct LiveHandles {
    long stores = 0;        // CertOpenSystemStoreW / PFXImportCertStore minus CertCloseStore
    long contexts = 0;      // certificate-context references not freed
    long chains = 0;        // chain contexts not freed
    long providers = 0;     // HCRYPTPROV
    long keys = 0;          // HCRYPTKEY
    long hashes = 0;        // HCRYPTHASH
    long ncryptKeys = 0;    // NCRYPT_KEY_HANDLE
    long buffers = 0;       // FormatMessageW buffers not released with LocalFree
    long total() const { return stores + contexts + chains + providers + keys + hashes + ncryptKeys + buffers; }
};
LiveHandles liveHandles();

// How often `function` (its exported name, e.g. "CertOpenSystemStoreW") was called since start-up or
// the last reset; "ReadCertificateFile" counts the reads of the stores' certificate files.
long callCount(const std::string& function);

// The next call of `function` fails at once with `code` (0 included: the call then reports failure
// while the last error stays 0). For NCrypt functions the code is the returned status. Free and close
// calls still release their handle. Several failures queue up in order.
void failNext(const std::string& function, std::uint32_t code);

// A key link of a certificate in a store.
enum class KeyKind { None, CryptoApi, Cng };

struct SeedKey {
    KeyKind kind = KeyKind::None;
    std::string container;                  // UTF-8
    std::uint32_t keySpec = 2;              // AT_SIGNATURE or AT_KEYEXCHANGE (CryptoAPI kind only)
    std::vector<unsigned char> pkcs8;       // the private key, DER PKCS#8; empty: link only, no key
};

// Writes the key (if any) into its container and adds the DER certificate to `store` ("MY", "CA",
// "ROOT", "AddressBook") with the friendly name (UTF-8, empty for none) and the key link.
void seedStore(const std::string& store, const std::vector<unsigned char>& der,
               const std::string& friendlyName = std::string(), const SeedKey& key = SeedKey());

// Writes a private key (DER PKCS#8) into a container of the given kind, creating it.
void seedKey(const SeedKey& key);

// The DER certificates of a store, in insertion order, and their friendly names (UTF-8).
std::vector<std::vector<unsigned char>> storeContents(const std::string& store);
std::string friendlyName(const std::string& store, const std::vector<unsigned char>& der);

// Every file under the key-container folders (path below rootFolder()) with the SHA-256 of its bytes
// (lower-case hex).
std::map<std::string, std::string> keyContainerFiles();

// The file that holds a container's key (for checks of its mode), or "" for a name that the
// stand-in refuses.
std::string keyFile(KeyKind kind, const std::string& container, std::uint32_t keySpec = 2);

} // namespace standin
} // namespace kplatform
