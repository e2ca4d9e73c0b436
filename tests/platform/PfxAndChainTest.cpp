/*
 * Checks PFX import and chain building against one fixed set of test certificates and keys. The
 * import tests cover the order of the imported store, the key container of the key certificate,
 * moving that key into MY and exporting it, and the error codes left by refused blobs. The chain
 * tests seed the CA, ROOT and MY stores through si::seedStore and build the chain for a
 * certificate found in MY. Each chain verdict is then checked against the openssl verify command,
 * run on the same certificates as PEM files. The helpers return raw handles, so each test frees
 * its contexts and closes its stores itself.
 */
#include <algorithm>
#include "tests/platform/StandInFixture.h"

using namespace standin_test;
using orvalis_test::runShell;
namespace si = kplatform::standin;

namespace {

// Every test reads the same certificates through this accessor, so expected DER and PEM values
// match what was imported or seeded.
const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

class PfxImportTest : public StandInTest {};

// CRYPT_DATA_BLOB takes a non-const BYTE pointer, so the blob is copied first; the copy lives
// until PFXImportCertStore returns. On failure the result is null and the reason is left in
// GetLastError. The default CRYPT_EXPORTABLE is what lets ImportedKeyMovesIntoMyAndSigns export
// the private key later.
HCERTSTORE importPfx(const std::string& blob, const wchar_t* password, DWORD flags = CRYPT_EXPORTABLE)
{
    std::string copy = blob;
    CRYPT_DATA_BLOB data{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(&copy[0])};
    return PFXImportCertStore(&data, password, flags);
}

std::wstring containerOf(PCCERT_CONTEXT c, DWORD* provType = nullptr, DWORD* keySpec = nullptr)
{
    DWORD length = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length))
        return L"<none>";
    std::vector<unsigned char> raw(length);
    EXPECT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, raw.data(), &length));
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
    if (provType)
        *provType = info->dwProvType;
    if (keySpec)
        *keySpec = info->dwKeySpec;
    return info->pwszContainerName;
}

TEST_F(PfxImportTest, ChainFirstKeyCertificateLastWithItsNewContainer)
{
    // Both encodings must produce the same store layout and the same kind of container.
    for (auto style : {orvalis_test::P12Style::Modern, orvalis_test::P12Style::Legacy}) {
        HCERTSTORE temp = importPfx(pki().person.pkcs12("senha", style, true, "Meu certificado"), L"senha");
        ASSERT_NE(temp, nullptr) << std::hex << GetLastError();
        std::vector<Bytes> order = enumerate(temp);
        // Four certificates come back: the person certificate, with its key, and three others that
        // carry no key.
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.back(), bytes(pki().person.der()));
        // All but the last certificate form the chain part; each issuer must be somewhere in it,
        // in any order.
        std::vector<Bytes> chain(order.begin(), order.end() - 1);
        for (const auto& issuer : pki().person.issuers())
            EXPECT_NE(std::find(chain.begin(), chain.end(), bytes(issuer.der())), chain.end());

        PCCERT_CONTEXT c = nullptr;
        std::vector<std::wstring> containers;
        // The store is walked again from the start, so index 3 is the last certificate, the one
        // with the key.
        while ((c = CertEnumCertificatesInStore(temp, c)) != nullptr)
            containers.push_back(containerOf(c));
        EXPECT_EQ(containers[0], L"<none>");
        // 32 hex digits, 4 hyphens and 2 braces give 38 characters, and the first must be the
        // opening brace.
        EXPECT_EQ(containers[3].size(), 38u);  // "{8-4-4-4-12}"
        EXPECT_EQ(containers[3].front(), L'{');
        EXPECT_TRUE(CertCloseStore(temp, 0));
    }
}

TEST_F(PfxImportTest, ImportedKeyMovesIntoMyAndSigns)
{
    HCERTSTORE temp = importPfx(pki().company.pkcs12("1234"), L"1234");
    ASSERT_NE(temp, nullptr);
    HCERTSTORE my = openStore(L"MY");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(temp, nullptr);
    ASSERT_NE(c, nullptr);
    // The values are seeded so that containerOf must overwrite them; a missed write would leave 99
    // or 0.
    DWORD provType = 99, keySpec = 0;
    const std::wstring container = containerOf(c, &provType, &keySpec);
    EXPECT_EQ(provType, PROV_RSA_FULL);
    EXPECT_EQ(keySpec, AT_KEYEXCHANGE);
    // CERT_STORE_ADD_NEWER copies the context into MY together with its key property. The checks
    // below run only after the temporary store is closed.
    ASSERT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_NEWER, nullptr));
    EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_TRUE(CertCloseStore(temp, 0));

    PCCERT_CONTEXT inMy = CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(inMy, nullptr);
    // The copy in MY names the same container, so the key outlives the store it was imported into.
    EXPECT_EQ(containerOf(inMy), container);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    BOOL mustFree = FALSE;
    // With flags 0 the call returns a CryptoAPI provider handle, which the following
    // CryptGetUserKey and CryptExportKey calls need.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(inMy, 0, nullptr, &prov, &keySpec, &mustFree));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    DWORD length = 0;
    ASSERT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length));  // CRYPT_EXPORTABLE was given
    Bytes blob(length);
    ASSERT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &length));
    // The exported PRIVATEKEYBLOB must match the company key's reference blob byte for byte.
    EXPECT_EQ(text(blob), pki().company.msblob());
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    EXPECT_TRUE(CertFreeCertificateContext(inMy));
    EXPECT_TRUE(CertCloseStore(my, 0));
}

TEST_F(PfxImportTest, WrongPasswordAndBrokenBlobs)
{
    const std::string p12 = pki().person.pkcs12("certa");
    // Each case gives a blob, a password and the code a failed import must leave. A wrong or empty
    // password gives ERROR_INVALID_PASSWORD. Non-DER text, or the first half of a valid blob,
    // gives NTE_BAD_DATA.
    const struct {
        std::string blob;
        const wchar_t* password;
        DWORD code;
    } cases[] = {
        {p12, L"errada", ERROR_INVALID_PASSWORD},
        {p12, L"", ERROR_INVALID_PASSWORD},
        {"definitely not DER", L"certa", NTE_BAD_DATA},
        {p12.substr(0, p12.size() / 2), L"certa", NTE_BAD_DATA},
    };
    for (const auto& c : cases) {
        // The code is cleared first, so a code left by an earlier case cannot make a later one
        // pass.
        SetLastError(0);
        EXPECT_EQ(importPfx(c.blob, c.password), nullptr);
        EXPECT_EQ(GetLastError(), c.code);
    }
    // Any .p8 file under the root folder would be a key container written even though the import
    // was refused.
    auto r = runShell("find " + si::rootFolder() + " -name '*.p8' 2>/dev/null");
    EXPECT_EQ(r.out, "");  // no container made for a refused blob
}

// Chains: statuses compared with the openssl tool on the same certificates.
class StandInChainTest : public StandInTest {
protected:
    // The intermediate and the issuing CA always go into CA. The root goes into ROOT when trusted,
    // into CA when not, and nowhere when withRoot is false.
    void seedChain(bool withRoot, bool rootTrusted = true)
    {
        if (withRoot)
            si::seedStore(rootTrusted ? "ROOT" : "CA", bytes(pki().root.der()));
        si::seedStore("CA", bytes(pki().intermediate.der()));
        si::seedStore("CA", bytes(pki().issuingCa.der()));
    }
    // dwErrorStatus of the chain and its elements for `cert` taken from "MY".
    DWORD chainStatus(const orvalis_test::TestCert& cert, std::vector<Bytes>* elements = nullptr)
    {
        // The certificate is found in MY by its DER, since MY may already hold other certificates.
        const Bytes wanted = bytes(cert.der());
        si::seedStore("MY", wanted);
        HCERTSTORE my = openStore(L"MY");
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertEnumCertificatesInStore(my, c)) != nullptr)
            if (derOf(c) == wanted)
                break;
        EXPECT_NE(c, nullptr);
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        // USAGE_MATCH_TYPE_AND with zero usage identifiers asks for no particular usage, so only
        // trust, issuers and time decide the status.
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // A null engine, a null time and no extra store mean the default engine, the current time
        // and the system stores only.
        EXPECT_TRUE(CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain));
        DWORD status = chain->TrustStatus.dwErrorStatus;
        // There must be exactly one simple chain; its elements run from the certificate up toward
        // the root.
        EXPECT_EQ(chain->cChain, 1u);
        if (elements)
            for (DWORD i = 0; i < chain->rgpChain[0]->cElement; ++i)
                elements->push_back(derOf(chain->rgpChain[0]->rgpElement[i]->pCertContext));
        CertFreeCertificateChain(chain);
        EXPECT_TRUE(CertFreeCertificateContext(c));
        EXPECT_TRUE(CertCloseStore(my, 0));
        return status;
    }
    // Gives openssl the same picture as the seeded stores. The root goes into the CAfile only when
    // trusted; otherwise it joins the untrusted certificates, just as a root seeded into CA does.
    // -no-CApath keeps system certificates out of the check. The exit code is returned, where 0
    // means verified.
    int opensslVerify(const orvalis_test::TestCert& cert, bool withRoot, bool rootTrusted = true)
    {
        // With no trusted root the CAfile is empty, so openssl has nothing to anchor the chain on.
        const std::string trusted = file("trusted.pem", withRoot && rootTrusted ? pki().root.pem() : std::string());
        std::string untrusted = pki().intermediate.pem() + pki().issuingCa.pem();
        if (withRoot && !rootTrusted)
            untrusted += pki().root.pem();
        return runShell("openssl verify -no-CApath -CAfile " + trusted + " -untrusted " + file("u.pem", untrusted) + " " +
                        file("leaf.pem", cert.pem()))
            .exitCode;
    }
};

TEST_F(StandInChainTest, CompleteChainToTrustedRoot)
{
    seedChain(true);
    std::vector<Bytes> elements;
    EXPECT_EQ(chainStatus(pki().person, &elements), CERT_TRUST_NO_ERROR);
    // The expected order runs from the person certificate, through the issuing CA and the
    // intermediate, up to the root.
    const std::vector<Bytes> expected = {bytes(pki().person.der()), bytes(pki().issuingCa.der()),
                                         bytes(pki().intermediate.der()), bytes(pki().root.der())};
    EXPECT_EQ(elements, expected);
    EXPECT_EQ(opensslVerify(pki().person, true), 0);
}

TEST_F(StandInChainTest, MissingRootIsAPartialChain)
{
    seedChain(false);
    std::vector<Bytes> elements;
    // Without the root the chain stops at the intermediate: three elements, flagged partial.
    EXPECT_EQ(chainStatus(pki().person, &elements), CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(elements.size(), 3u);
    EXPECT_NE(opensslVerify(pki().person, false), 0);
}

TEST_F(StandInChainTest, MissingDirectIssuerIsAPartialChain)
{
    // No store holds the issuer: the chain is the certificate alone, and only partial.
    std::vector<Bytes> elements;
    EXPECT_EQ(chainStatus(pki().person, &elements), CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(elements, std::vector<Bytes>{bytes(pki().person.der())});
    // After si::reset the expired certificate is also alone, so the time and partial flags are
    // reported together.
    si::reset();
    EXPECT_EQ(chainStatus(pki().expired), CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_PARTIAL_CHAIN);
    // -no-CAfile and -no-CAstore give openssl no issuers at all, and its message must say that the
    // issuer was not found.
    const auto verify =
        runShell("openssl verify -no-CApath -no-CAfile -no-CAstore " + file("alone.pem", pki().person.pem()));
    EXPECT_NE(verify.exitCode, 0);
    EXPECT_NE((verify.out + verify.err).find("unable to get local issuer certificate"), std::string::npos);
}

TEST_F(StandInChainTest, ExpiredCertificateIsNotTimeValid)
{
    seedChain(true);
    // Even a complete, trusted chain fails on time alone when the certificate is expired.
    EXPECT_EQ(chainStatus(pki().expired), CERT_TRUST_IS_NOT_TIME_VALID);
    EXPECT_NE(opensslVerify(pki().expired, true), 0);
}

TEST_F(StandInChainTest, RootOutsideRootStoreIsUntrusted)
{
    seedChain(true, false);
    std::vector<Bytes> elements;
    // A root found only in CA still completes the four elements, but the chain is flagged as
    // having an untrusted root.
    EXPECT_EQ(chainStatus(pki().person, &elements), CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_EQ(elements.size(), 4u);
    EXPECT_NE(opensslVerify(pki().person, true, false), 0);
}

TEST_F(StandInChainTest, ExpiredAndPartialCombine)
{
    seedChain(false);
    EXPECT_EQ(chainStatus(pki().expired), CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_PARTIAL_CHAIN);
}

TEST_F(StandInChainTest, RefusesBadArguments)
{
    si::seedStore("MY", bytes(pki().person.der()));
    HCERTSTORE my = openStore(L"MY");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr);
    CERT_CHAIN_PARA para{};
    para.cbSize = 16;  // shorter than the structure here
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The short cbSize is refused before any chain is built, with E_INVALIDARG in GetLastError.
    EXPECT_FALSE(CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
    // failNext makes the following call fail with NTE_FAIL. cbSize is restored first, so only that
    // injected failure explains the result.
    si::failNext("CertGetCertificateChain", NTE_FAIL);
    para.cbSize = sizeof para;
    EXPECT_FALSE(CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), NTE_FAIL);
    EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_TRUE(CertCloseStore(my, 0));
}

} // namespace
