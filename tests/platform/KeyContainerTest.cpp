#include "tests/support/TestEnv.h"
#include "platform/NCrypt.h"
#include "tests/platform/StandInFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

using namespace standin_test;
using orvalis_test::runShell;
namespace si = kplatform::standin;

namespace {

class KeyContainerTest : public StandInTest {
protected:
    // Verifies a PKCS#1 v1.5 signature over `data` with the openssl tool.
    bool opensslVerifies(const std::string& publicPem, const std::string& data, const Bytes& signature,
                         const std::string& digest = "-sha256")
    {
        const std::string pub = file("pub.pem", publicPem), in = file("data.bin", data),
                          sig = file("sig.bin", text(signature));
        return runShell("openssl dgst " + digest + " -verify " + pub + " -signature " + sig + " " + in).exitCode == 0;
    }
    std::string publicPemOfBlob(const Bytes& blob)
    {
        const std::string path = file("key.blob", text(blob));
        auto r = runShell("openssl rsa -inform MSBLOB -in " + path + " -pubout 2>/dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

Bytes exportBlob(HCRYPTKEY key, DWORD type = PRIVATEKEYBLOB)
{
    DWORD length = 0;
    EXPECT_TRUE(CryptExportKey(key, 0, type, 0, nullptr, &length)) << std::hex << GetLastError();
    Bytes blob(length);
    EXPECT_TRUE(CryptExportKey(key, 0, type, 0, blob.data(), &length));
    blob.resize(length);
    return blob;
}

Bytes capiSign(HCRYPTPROV prov, ALG_ID alg, const std::string& data, DWORD keySpec = AT_SIGNATURE)
{
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(prov, alg, 0, 0, &hash)) << std::hex << GetLastError();
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0));
    DWORD length = 0;
    EXPECT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &length));
    Bytes sig(length);
    EXPECT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, sig.data(), &length)) << std::hex << GetLastError();
    EXPECT_TRUE(CryptDestroyHash(hash));
    return sig;
}

TEST_F(KeyContainerTest, NewOpenAndMissingContainers)
{
    HCRYPTPROV prov = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"pedido", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"pedido", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"pedido", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"pedido", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    EXPECT_FALSE(CryptReleaseContext(prov, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);

    EXPECT_FALSE(CryptAcquireContextW(&prov, L"x", L"Some Other Provider", PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"x", nullptr, 13, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"pedido", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET));
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"pedido", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(KeyContainerTest, NamesNeverFormAPath)
{
    const std::string root = si::rootFolder();
    for (const std::wstring& name : {std::wstring(L"../../escape"), std::wstring(L"/etc/passwd"),
                                     std::wstring(L"a/b"), std::wstring(L".."), std::wstring(L"ção\\x")}) {
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(CryptAcquireContextW(&prov, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
        EXPECT_TRUE(CryptDestroyKey(key));
        EXPECT_TRUE(CryptReleaseContext(prov, 0));
    }
    // Every key file sits directly in a container folder below the stand-in root, mode 0600.
    auto r = runShell("find " + root + " -type f -name '*.p8'");
    int files = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line); ++files) {
        EXPECT_EQ(line.rfind(root + "/Crypto/RSA/k", 0), 0u) << line;
        EXPECT_EQ(std::count(line.begin() + static_cast<long>(root.size()), line.end(), '/'), 4) << line;
        EXPECT_EQ(orvalis_test::modeOf(line), 0600u) << line;
    }
    EXPECT_EQ(files, 5);
    // A name too long for a file name is refused.
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireContextW(&prov, std::wstring(200, L'a').c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET_PARAM);
}

TEST_F(KeyContainerTest, ExportedBlobHasTheCryptoApiLayout)
{
    // A known key: the blob must equal the one the openssl library writes for it.
    const orvalis_test::TestKey known = orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048, "blob");
    si::SeedKey seed;
    seed.kind = si::KeyKind::CryptoApi;
    seed.container = "conhecida";
    seed.keySpec = AT_KEYEXCHANGE;
    seed.pkcs8 = bytes(known.privateDer());
    si::seedKey(seed);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"conhecida", nullptr, PROV_RSA_FULL, 0));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    const Bytes blob = exportBlob(key);
    EXPECT_EQ(blob.size(), 1172u);  // 16 + 4 + 256 + 5 * 128 + 256
    EXPECT_EQ(text(blob), known.msblob());
    EXPECT_EQ(text(exportBlob(key, PUBLICKEYBLOB)), known.msblobPublic());

    DWORD length = 10;
    Bytes small(10);
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, small.data(), &length));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(length, 1172u);
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(KeyContainerTest, GeneratedKeySignsLittleEndian)
{
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"gerada", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 0x08000000 | CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED, &key));
    const Bytes blob = exportBlob(key);
    EXPECT_EQ(blob[0], PRIVATEKEYBLOB);
    EXPECT_EQ(blob[4] | blob[5] << 8, static_cast<int>(CALG_RSA_SIGN));
    EXPECT_EQ(text(Bytes(blob.begin() + 8, blob.begin() + 12)), "RSA2");
    EXPECT_EQ(blob[12] | blob[13] << 8, 2048);
    const std::string pub = publicPemOfBlob(blob);
    ASSERT_FALSE(pub.empty());
    EXPECT_EQ(orvalis_test::modeOf(si::keyFile(si::KeyKind::CryptoApi, "gerada", AT_SIGNATURE)), 0600u);

    const struct {
        ALG_ID alg;
        const char* digest;
    } cases[] = {{CALG_SHA1, "-sha1"}, {CALG_SHA_256, "-sha256"}, {CALG_SHA_384, "-sha384"}, {CALG_SHA_512, "-sha512"}};
    for (const auto& c : cases) {
        Bytes sig = capiSign(prov, c.alg, "conteúdo assinado");
        EXPECT_FALSE(opensslVerifies(pub, "conteúdo assinado", sig, c.digest)) << c.digest;  // little-endian
        std::reverse(sig.begin(), sig.end());
        EXPECT_TRUE(opensslVerifies(pub, "conteúdo assinado", sig, c.digest)) << c.digest;
    }
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(prov, 0, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    // Signing with a key specification the container lacks.
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    DWORD length = 0;
    EXPECT_FALSE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &length));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptDestroyKey(key));

    // Without CRYPT_EXPORTABLE the private blob is refused.
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 1024u << 16, &key));
    length = 0;
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
    EXPECT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &length));
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

class CertificateKeyTest : public KeyContainerTest {
protected:
    const orvalis_test::TestCert& cert() { return orvalis_test::standardPki().person; }
    PCCERT_CONTEXT seeded(si::KeyKind kind, bool withKey = true)
    {
        si::SeedKey seed;
        seed.kind = kind;
        seed.container = "titular";
        if (withKey)
            seed.pkcs8 = bytes(cert().keyDer());
        si::seedStore("MY", bytes(cert().der()), "", seed);
        store_ = openStore(L"MY");
        return CertEnumCertificatesInStore(store_, nullptr);
    }
    void TearDown() override
    {
        if (store_)
            CertCloseStore(store_, 0);
        KeyContainerTest::TearDown();
    }
    Bytes ncryptSign(NCRYPT_KEY_HANDLE key, const wchar_t* alg, const Bytes& digest, SECURITY_STATUS* status = nullptr)
    {
        BCRYPT_PKCS1_PADDING_INFO padding{alg};
        DWORD length = 0;
        SECURITY_STATUS s = NCryptSignHash(key, &padding, const_cast<BYTE*>(digest.data()),
                                           static_cast<DWORD>(digest.size()), nullptr, 0, &length, BCRYPT_PAD_PKCS1);
        Bytes sig(length);
        if (s == 0)
            s = NCryptSignHash(key, &padding, const_cast<BYTE*>(digest.data()), static_cast<DWORD>(digest.size()),
                               sig.data(), length, &length, BCRYPT_PAD_PKCS1);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, 0) << std::hex << s;
        sig.resize(length);
        return sig;
    }
    Bytes sha256(const std::string& data)
    {
        auto r = runShell("openssl dgst -sha256 -binary " + file("d.bin", data));
        return bytes(r.out);
    }
    HCERTSTORE store_ = nullptr;
};

TEST_F(CertificateKeyTest, CngKeySignsAndDecrypts)
{
    PCCERT_CONTEXT c = seeded(si::KeyKind::Cng);
    ASSERT_NE(c, nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD spec = 0;
    BOOL mustFree = FALSE;
    // CryptoAPI alone cannot reach a CNG key.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &handle, &spec, &mustFree));
    EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &handle, &spec, &mustFree));
    EXPECT_EQ(spec, CERT_NCRYPT_KEY_SPEC);
    EXPECT_TRUE(mustFree);

    const Bytes sig = ncryptSign(handle, BCRYPT_SHA256_ALGORITHM, sha256("dados"));
    EXPECT_TRUE(opensslVerifies(cert().testKey().publicPem(), "dados", sig));
    // Wrong digest length, unknown algorithm.
    SECURITY_STATUS status = 0;
    ncryptSign(handle, BCRYPT_SHA256_ALGORITHM, Bytes(20, 1), &status);
    EXPECT_EQ(static_cast<DWORD>(status), NTE_INVALID_PARAMETER);
    ncryptSign(handle, L"SHA3", Bytes(32, 1), &status);
    EXPECT_EQ(static_cast<DWORD>(status), NTE_NOT_SUPPORTED);

    // Decrypting what the openssl tool encrypted for the certificate.
    const std::string certPath = file("cert.pem", cert().pem());
    auto enc = runShell("printf 'segredo' | openssl pkeyutl -encrypt -certin -inkey " + certPath);
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    Bytes cipher = bytes(enc.out);
    DWORD length = 0;
    ASSERT_EQ(NCryptDecrypt(handle, cipher.data(), static_cast<DWORD>(cipher.size()), nullptr, nullptr, 0, &length,
                            NCRYPT_PAD_PKCS1_FLAG), 0);
    Bytes plain(length);
    ASSERT_EQ(NCryptDecrypt(handle, cipher.data(), static_cast<DWORD>(cipher.size()), nullptr, plain.data(), length,
                            &length, NCRYPT_PAD_PKCS1_FLAG), 0);
    plain.resize(length);
    EXPECT_EQ(text(plain), "segredo");
    cipher[10] ^= 0x55;
    EXPECT_EQ(static_cast<DWORD>(NCryptDecrypt(handle, cipher.data(), static_cast<DWORD>(cipher.size()), nullptr,
                                               plain.data(), 256, &length, NCRYPT_PAD_PKCS1_FLAG)), NTE_BAD_DATA);
    EXPECT_EQ(NCryptFreeObject(handle), 0);
    EXPECT_EQ(static_cast<DWORD>(NCryptFreeObject(handle)), NTE_INVALID_HANDLE);
    EXPECT_TRUE(CertFreeCertificateContext(c));
}

TEST_F(CertificateKeyTest, CryptoApiKeyThroughBothInterfaces)
{
    PCCERT_CONTEXT c = seeded(si::KeyKind::CryptoApi);
    ASSERT_NE(c, nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD spec = 0;
    BOOL mustFree = FALSE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &handle, &spec, &mustFree));
    EXPECT_EQ(spec, AT_SIGNATURE);
    EXPECT_TRUE(mustFree);
    Bytes sig = capiSign(handle, CALG_SHA_256, "dados");
    std::reverse(sig.begin(), sig.end());
    EXPECT_TRUE(opensslVerifies(cert().testKey().publicPem(), "dados", sig));
    EXPECT_TRUE(CryptReleaseContext(handle, 0));

    // CNG opens CryptoAPI keys of the Microsoft RSA providers too.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &handle, &spec, &mustFree));
    EXPECT_TRUE(opensslVerifies(cert().testKey().publicPem(), "dados", ncryptSign(handle, L"SHA256", sha256("dados"))));
    EXPECT_EQ(NCryptFreeObject(handle), 0);

    // A cached handle belongs to the context and goes with it.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &handle, &spec, &mustFree));
    EXPECT_FALSE(mustFree);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE again = 0;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &again, &spec, &mustFree));
    EXPECT_EQ(again, handle);
    EXPECT_EQ(si::liveHandles().providers, 1);
    EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_EQ(si::liveHandles().providers, 0);
}

TEST_F(CertificateKeyTest, MissingKeysAndLinks)
{
    PCCERT_CONTEXT c = seeded(si::KeyKind::CryptoApi, false);  // linked to a container that does not exist
    ASSERT_NE(c, nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD spec = 0;
    BOOL mustFree = FALSE;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &handle, &spec, &mustFree));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &handle, &spec, &mustFree));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &handle, &spec, &mustFree));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
    EXPECT_TRUE(CertFreeCertificateContext(c));
}

} // namespace
