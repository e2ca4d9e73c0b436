#include "signer/ext/JavaKeyStore.h"

#include "signer/ext/JksChain.h"
#include "signer/ext/JksKeyProtector.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace kestro {
namespace signer {
namespace ext {
namespace {

const uint32_t kMagic = 0xFEEDFEED;
const uint32_t kVersion1 = 1;
const uint32_t kVersion2 = 2;
const uint32_t kPrivateKeyTag = 1;
const uint32_t kTrustedCertTag = 2;
const size_t kDigestLength = 20;
const char kWhitener[] = "Mighty Aphrodite";

// SHA-1 of password (UTF-16BE) + "Mighty Aphrodite" + data.
Bytes integrityDigest(const std::string& password, const unsigned char* data, size_t len)
{
    Bytes pwd = javaPasswordBytes(password);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Bytes out(kDigestLength);
    unsigned int outLen = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), pwd.data(), pwd.size()) == 1 &&
              EVP_DigestUpdate(ctx.get(), kWhitener, std::strlen(kWhitener)) == 1 &&
              EVP_DigestUpdate(ctx.get(), data, len) == 1 && EVP_DigestFinal_ex(ctx.get(), out.data(), &outLen) == 1;
    OPENSSL_cleanse(pwd.data(), pwd.size());
    if (!ok || outLen != kDigestLength)
        throw JksFormatError("SHA-1 is not available");
    return out;
}

int64_t nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

JksCertificate readCertificate(JksReader& in, uint32_t version)
{
    std::string type = version == kVersion2 ? in.utf() : std::string("X.509");
    uint32_t len = in.u32();
    return JksCertificate(type, in.bytes(len));
}

void writeCertificate(JksWriter& out, const JksCertificate& cert)
{
    out.utf(cert.type());
    out.u32(uint32_t(cert.encoded().size()));
    out.bytes(cert.encoded());
}

bool sameAlias(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

bool JavaKeyStore::fail(const std::string& reason)
{
    lastError_ = reason;
    return false;
}

bool JavaKeyStore::loadBinary(const std::string& storePassword, const Bytes& bytes)
{
    try {
        JksReader in(bytes.data(), bytes.size());
        if (in.u32() != kMagic)
            return fail("not a Java KeyStore (wrong magic number)");
        uint32_t version = in.u32();
        if (version != kVersion1 && version != kVersion2)
            return fail("unsupported Java KeyStore version " + std::to_string(version));
        uint32_t count = in.u32();
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < count; ++i) {
            Entry e;
            e.tag = in.u32();
            if (e.tag != kPrivateKeyTag && e.tag != kTrustedCertTag)
                return fail("unknown entry type " + std::to_string(e.tag) + " in key store");
            e.alias = in.utf();
            e.date = in.i64();
            if (e.tag == kPrivateKeyTag) {
                e.protectedKey = in.bytes(in.u32());
                uint32_t chainLength = in.u32();
                for (uint32_t k = 0; k < chainLength; ++k)
                    e.certs.push_back(readCertificate(in, version));
            } else {
                e.certs.push_back(readCertificate(in, version));
            }
            entries.push_back(std::move(e));
        }
        size_t dataLength = in.position();
        Bytes stored = in.bytes(kDigestLength);
        Bytes expected = integrityDigest(storePassword, bytes.data(), dataLength);
        if (CRYPTO_memcmp(stored.data(), expected.data(), kDigestLength) != 0)
            return fail("Keystore was tampered with, or password was incorrect");
        entries_ = std::move(entries);
        lastError_.clear();
        return true;
    } catch (const JksFormatError& e) {
        return fail(e.what());
    }
}

bool JavaKeyStore::toBinary(const std::string& storePassword, Bytes& result)
{
    try {
        JksWriter out;
        out.u32(kMagic);
        out.u32(kVersion2);
        out.u32(uint32_t(entries_.size()));
        for (const Entry& e : entries_) {
            out.u32(e.tag);
            out.utf(e.alias);
            out.i64(e.date);
            if (e.tag == kPrivateKeyTag) {
                out.u32(uint32_t(e.protectedKey.size()));
                out.bytes(e.protectedKey);
                out.u32(uint32_t(e.certs.size()));
                for (const JksCertificate& c : e.certs)
                    writeCertificate(out, c);
            } else {
                writeCertificate(out, e.certs.at(0));
            }
        }
        Bytes image = out.data();
        Bytes digest = integrityDigest(storePassword, image.data(), image.size());
        image.insert(image.end(), digest.begin(), digest.end());
        result = std::move(image);
        lastError_.clear();
        return true;
    } catch (const JksFormatError& e) {
        return fail(e.what());
    }
}

const JavaKeyStore::Entry* JavaKeyStore::privateEntry(int index) const
{
    if (index < 0)
        return nullptr;
    int seen = 0;
    for (const Entry& e : entries_) {
        if (e.tag != kPrivateKeyTag)
            continue;
        if (seen++ == index)
            return &e;
    }
    return nullptr;
}

JavaKeyStore::Entry* JavaKeyStore::privateEntry(int index)
{
    return const_cast<Entry*>(static_cast<const JavaKeyStore*>(this)->privateEntry(index));
}

int JavaKeyStore::numPrivateKeys() const
{
    int n = 0;
    for (const Entry& e : entries_)
        n += e.tag == kPrivateKeyTag ? 1 : 0;
    return n;
}

std::vector<JksCertificate> JavaKeyStore::certChain(int index) const
{
    const Entry* e = privateEntry(index);
    return e ? e->certs : std::vector<JksCertificate>();
}

std::optional<Bytes> JavaKeyStore::privateKey(const std::string& entryPassword, int index)
{
    const Entry* e = privateEntry(index);
    if (!e) {
        fail("no private key entry at index " + std::to_string(index));
        return std::nullopt;
    }
    try {
        std::optional<Bytes> key = recoverPrivateKey(e->protectedKey, entryPassword);
        if (!key)
            fail("wrong password for the private key");
        return key;
    } catch (const JksFormatError& ex) {
        fail(ex.what());
        return std::nullopt;
    }
}

bool JavaKeyStore::addPrivateKey(const JksCertificate& cert, const Bytes& pkcs8, const std::string& alias,
                                 const std::string& entryPassword,
                                 const std::vector<JksCertificate>& issuerCandidates)
{
    if (!cert.x509())
        return fail("the certificate is not an X.509 certificate");
    if (alias.empty())
        return fail("an entry needs an alias");
    for (const Entry& e : entries_)
        if (sameAlias(e.alias, alias))
            return fail("the alias " + alias + " is already in use");
    if (!privateKeyMatches(cert, pkcs8))
        return fail("the private key does not belong to the certificate");
    ChainResult chain = completeChain(cert, issuerCandidates);
    if (requireCompleteChain_ && !chain.complete)
        return fail("cannot complete the certificate's chain to a root");
    try {
        Entry e;
        e.tag = kPrivateKeyTag;
        e.alias = alias;
        e.date = nowMillis();
        e.protectedKey = protectPrivateKey(pkcs8, entryPassword);
        e.certs = std::move(chain.certificates);
        JksWriter check;   // refuse now what could not be written later
        check.utf(alias);
        entries_.push_back(std::move(e));
        lastError_.clear();
        return true;
    } catch (const JksFormatError& ex) {
        return fail(ex.what());
    }
}

bool JavaKeyStore::changePassword(int index, const std::string& currentPassword, const std::string& newPassword)
{
    Entry* e = privateEntry(index);
    if (!e)
        return fail("no private key entry at index " + std::to_string(index));
    if (newPassword.empty())
        return fail("the new password is empty");
    std::optional<Bytes> key = privateKey(currentPassword, index);
    if (!key)
        return false;
    try {
        e->protectedKey = protectPrivateKey(*key, newPassword);
        OPENSSL_cleanse(key->data(), key->size());
        lastError_.clear();
        return true;
    } catch (const JksFormatError& ex) {
        OPENSSL_cleanse(key->data(), key->size());
        return fail(ex.what());
    }
}

bool JavaKeyStore::removePrivateKey(int index)
{
    const Entry* e = privateEntry(index);
    if (!e)
        return fail("no private key entry at index " + std::to_string(index));
    entries_.erase(entries_.begin() + (e - entries_.data()));
    lastError_.clear();
    return true;
}

} // namespace ext
} // namespace signer
} // namespace kestro
