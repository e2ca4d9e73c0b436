#pragma once
// A Java KeyStore (JKS, format version 2) in memory: read and written byte-compatible with the JDK
// (magic FEEDFEED, big-endian entries, the JDK's key protection, the SHA-1 integrity trailer over the
// password and "Mighty Aphrodite"). Passwords are UTF-8 text, which Java sees as its UTF-16 characters.
// Private-key entries are numbered from 0 in file order; trusted-certificate entries are kept as they are.
// Operations answer false (or nothing) on failure and leave a reason in lastError().
#include "signer/ext/JksCertificate.h"
#include "signer/ext/JksDataStream.h"

#include <optional>
#include <string>
#include <vector>

namespace kestro {
namespace signer {
namespace ext {

class JavaKeyStore {
public:
    // Replaces the content with the store in `bytes`; bytes after the store's trailer are ignored.
    // On failure the content stays as it was.
    bool loadBinary(const std::string& storePassword, const Bytes& bytes);
    bool toBinary(const std::string& storePassword, Bytes& out);

    int numPrivateKeys() const;
    // The entry's chain, own certificate first; empty for an index out of range.
    std::vector<JksCertificate> certChain(int index) const;
    // The entry's DER PKCS#8 key; std::nullopt for a wrong password or a bad index.
    std::optional<Bytes> privateKey(const std::string& entryPassword, int index);

    // Adds a private-key entry for `cert` and its DER PKCS#8 key. The chain is completed from
    // `issuerCandidates`: each issuer must have the certificate's issuer name as its subject and verify its
    // signature, up to a self-signed root whose own signature verifies. With requireCompleteChain() an
    // entry whose chain does not reach such a root is refused; otherwise it keeps the chain as far as found.
    bool addPrivateKey(const JksCertificate& cert, const Bytes& pkcs8, const std::string& alias,
                       const std::string& entryPassword, const std::vector<JksCertificate>& issuerCandidates);
    // Re-protects the entry's key; refuses a wrong current password and an empty new one.
    bool changePassword(int index, const std::string& currentPassword, const std::string& newPassword);
    bool removePrivateKey(int index);

    bool requireCompleteChain() const { return requireCompleteChain_; }
    void setRequireCompleteChain(bool on) { requireCompleteChain_ = on; }

    const std::string& lastError() const { return lastError_; }

private:
    struct Entry {
        uint32_t tag = 0;                   // 1 private key, 2 trusted certificate
        std::string alias;
        int64_t date = 0;                   // milliseconds since 1970
        Bytes protectedKey;                 // private-key entries only
        std::vector<JksCertificate> certs;  // the chain, or the one trusted certificate
    };

    Entry* privateEntry(int index);
    const Entry* privateEntry(int index) const;
    bool fail(const std::string& reason);

    std::vector<Entry> entries_;
    bool requireCompleteChain_ = false;
    std::string lastError_;
};

} // namespace ext
} // namespace signer
} // namespace kestro
