// Test keys: generation, the per-process pool and its disk cache, and the key's encoded forms.
#include "tests/support/TestPki.h"
#include "tests/support/TestPkiUtil.h"

#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orvalis_test {

namespace {

// Unloaded at exit so that the leak checker sees the legacy module's context freed.
struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers()
    {
        if (legacy)
            OSSL_PROVIDER_unload(legacy);
        if (deflt)
            OSSL_PROVIDER_unload(deflt);
    }
};

} // namespace

void loadTestProviders()
{
    static const Providers providers;
    if (!providers.legacy || !providers.deflt)
        throw std::runtime_error("test PKI: cannot load the OpenSSL legacy/default providers" + pki::opensslErrors());
}

namespace {

const char* typeName(KeyType type)
{
    switch (type) {
    case KeyType::Rsa1024: return "rsa1024";
    case KeyType::Rsa2048: return "rsa2048";
    case KeyType::EcP256: return "ecp256";
    case KeyType::Dsa1024: return "dsa1024";
    }
    return "unknown";
}

std::shared_ptr<EVP_PKEY> wrap(EVP_PKEY* k)
{
    if (!k)
        throw std::runtime_error("test PKI: key generation failed" + pki::opensslErrors());
    return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> generateDsa1024()
{
    // MS DSS blobs need a 160-bit q.
    pki::Unique<EVP_PKEY_CTX, EVP_PKEY_CTX_free> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* params = nullptr;
    if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024) <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) <= 0 || EVP_PKEY_paramgen(pctx.get(), &params) <= 0)
        throw std::runtime_error("test PKI: DSA parameter generation failed" + pki::opensslErrors());
    pki::Unique<EVP_PKEY, EVP_PKEY_free> p(params);
    pki::Unique<EVP_PKEY_CTX, EVP_PKEY_CTX_free> kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, p.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!kctx || EVP_PKEY_keygen_init(kctx.get()) <= 0 || EVP_PKEY_keygen(kctx.get(), &key) <= 0)
        throw std::runtime_error("test PKI: DSA key generation failed" + pki::opensslErrors());
    return wrap(key);
}

std::shared_ptr<EVP_PKEY> generate(KeyType type)
{
    switch (type) {
    case KeyType::Rsa1024: return wrap(EVP_RSA_gen(1024));
    case KeyType::Rsa2048: return wrap(EVP_RSA_gen(2048));
    case KeyType::EcP256: return wrap(EVP_EC_gen("P-256"));
    case KeyType::Dsa1024: return generateDsa1024();
    }
    throw std::runtime_error("test PKI: unknown key type");
}

std::string cacheFolder()
{
    if (const char* c = std::getenv("ORVALIS_TEST_PKI_CACHE"))
        return c;
#ifdef ORVALIS_BINARY_DIR
    return std::string(ORVALIS_BINARY_DIR) + "/test-pki-cache";
#else
    return std::string();
#endif
}

std::string safeLabel(const std::string& label)
{
    std::string out;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += ok ? c : '_';
    }
    return out;
}

std::shared_ptr<EVP_PKEY> readCached(const std::string& file)
{
    pki::Unique<BIO, BIO_free> bio(BIO_new_file(file.c_str(), "rb"));
    if (!bio) {
        ERR_clear_error();
        return nullptr;
    }
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    ERR_clear_error();
    return k ? std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free) : nullptr;
}

// First writer wins: write a temporary file, then link it to the final name.
void writeCached(const std::string& folder, const std::string& file, EVP_PKEY* key)
{
    ::mkdir(folder.c_str(), 0700);
    std::string tmpl = file + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0)
        return; // no cache, keys stay per process
    ::close(fd);
    std::string tmp = buf.data();
    {
        pki::Unique<BIO, BIO_free> bio(BIO_new_file(tmp.c_str(), "wb"));
        bool ok = bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        ERR_clear_error();
        if (ok) {
            bio.reset();
            if (::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST)
                ERR_clear_error();
        }
    }
    ::unlink(tmp.c_str());
}

std::string bioOut(const std::function<int(BIO*)>& write, const char* what)
{
    pki::Unique<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) <= 0)
        throw std::runtime_error(std::string("test PKI: cannot write ") + what + pki::opensslErrors());
    return pki::bioText(bio.get());
}

} // namespace

TestKey TestKey::fresh(KeyType type)
{
    loadTestProviders();
    return TestKey(generate(type), type);
}

TestKey TestKey::pooled(KeyType type, const std::string& label)
{
    loadTestProviders();
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<EVP_PKEY>> pool;
    std::string name = std::string(typeName(type)) + "-" + safeLabel(label);

    std::lock_guard<std::mutex> lock(mutex);
    auto found = pool.find(name);
    if (found != pool.end())
        return TestKey(found->second, type);

    std::string folder = cacheFolder();
    std::string file = folder.empty() ? std::string() : folder + "/" + name + ".pem";
    std::shared_ptr<EVP_PKEY> key = file.empty() ? nullptr : readCached(file);
    if (!key) {
        key = generate(type);
        if (!file.empty()) {
            writeCached(folder, file, key.get());
            // Another process may have won the race; use its key so all processes agree.
            if (auto winner = readCached(file))
                key = winner;
        }
    }
    pool[name] = key;
    return TestKey(key, type);
}

std::string TestKey::privatePem() const
{
    return bioOut([&](BIO* b) { return PEM_write_bio_PrivateKey(b, get(), nullptr, nullptr, 0, nullptr, nullptr); },
                  "private key PEM");
}

std::string TestKey::privateDer() const
{
    return bioOut([&](BIO* b) { return i2d_PKCS8PrivateKey_bio(b, get(), nullptr, nullptr, 0, nullptr, nullptr); },
                  "private key DER");
}

std::string TestKey::publicPem() const
{
    return bioOut([&](BIO* b) { return PEM_write_bio_PUBKEY(b, get()); }, "public key PEM");
}

std::string TestKey::publicDer() const
{
    return bioOut([&](BIO* b) { return i2d_PUBKEY_bio(b, get()); }, "public key DER");
}

std::string TestKey::msblob() const
{
    return bioOut([&](BIO* b) { return i2b_PrivateKey_bio(b, get()); }, "PRIVATEKEYBLOB");
}

std::string TestKey::msblobPublic() const
{
    return bioOut([&](BIO* b) { return i2b_PublicKey_bio(b, get()); }, "PUBLICKEYBLOB");
}

} // namespace orvalis_test
