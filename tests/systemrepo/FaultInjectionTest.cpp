// Each call site's tolerated and refused last-error codes, injected into the stand-in.
#include "signer/Exceptions.h"
#include "tests/systemrepo/SystemRepoFixture.h"

#include <functional>
#include <sstream>

using namespace systemrepo_test;
using kestro::signer::ArchiveRepository;
using kestro::signer::Certificate;
using kestro::signer::Repository;
using kestro::signer::SystemRepository;

namespace {

constexpr DWORD kAccessDenied = 5;
constexpr DWORD kFileNotFound = 2;
constexpr DWORD kNoMoreFiles = 18;
constexpr DWORD kInvalidParameter = 0x57;
constexpr DWORD kNotFound = 0x80092004;
constexpr DWORD kExists = 0x80092005;
constexpr DWORD kInternal = 0x80090020;
constexpr DWORD kBadKeyset = 0x80090016;
constexpr DWORD kBadProvider = 0x80090013;

const std::string kSearch = "Error while searching certificates at repository: ";
const std::string kAdd = "Error at adding certificate: ";
const std::string kGenerate = "Error during key pair generation: ";
const std::string kSign = "Error at signing: ";
const std::string kDecrypt = "Error at decrypting: ";
const std::string kDenied = "Access is denied. ";
const std::string kInternalText = "An internal error occurred. ";
const std::string kNoCode = "The call failed without an error code. ";

class StoreFaultTest : public SystemRepoTest {
protected:
    void SetUp() override
    {
        SystemRepoTest::SetUp();
        si::SeedKey key;
        key.kind = si::KeyKind::CryptoApi;
        key.container = "titular";
        key.pkcs8 = bytes(pki().person.keyDer());
        si::seedStore("MY", bytes(pki().person.der()), "", key);
        si::seedStore("MY", bytes(pki().company.der()));
        si::seedStore("ROOT", bytes(pki().root.der()));
    }
};

struct Case {
    const char* name;
    std::function<void(SystemRepository&)> action;
    std::string expected;  // the exception's text; empty: the operation succeeds
};

void fail(const char* function, DWORD code) { si::failNext(function, code); }

void list(SystemRepository& repo, std::uint8_t mask = 0xFF) { listed(repo, mask); }

void stopAtFirst(SystemRepository& repo)
{
    repo.enumerateCertificates(0xFF, [](const Certificate&) { return Repository::Then::Stop; });
}

void importAccented(SystemRepository& repo, bool setKeyProvider)
{
    std::istringstream in(pki().accented.pkcs12("x"));
    ArchiveRepository archive(in, L"a");
    archive.login(L"x");
    repo.importArchive(archive, setKeyProvider);
}

const Bytes kData = {'d', 'a', 'd', 'o', 's'};

// Signs with the CryptoAPI interface: CNG is refused for the key first.
void capiSign(SystemRepository& repo, const char* failing, DWORD code)
{
    fail("CryptAcquireCertificatePrivateKey", kBadProvider);
    fail(failing, code);
    repo.sign(kData, certOf(pki().person), "SHA256");
}

TEST_F(StoreFaultTest, EveryCallSiteHandlesItsCodes)
{
    const Case cases[] = {
        // Store opening: nothing tolerated, and a failure without a code still fails.
        {"open denied", [](SystemRepository& r) { fail("CertOpenSystemStoreW", kAccessDenied); list(r); },
         kSearch + kDenied + "(CertOpenSystemStore)"},
        {"open without code", [](SystemRepository& r) { fail("CertOpenSystemStoreW", 0); list(r); },
         kSearch + kNoCode + "(CertOpenSystemStore)"},
        // End of a store walk.
        {"walk ends not found", [](SystemRepository& r) { fail("CertEnumCertificatesInStore", kNotFound); list(r); }, ""},
        {"walk ends no more files", [](SystemRepository& r) { fail("CertEnumCertificatesInStore", kNoMoreFiles); list(r); }, ""},
        {"walk ends file not found", [](SystemRepository& r) { fail("CertEnumCertificatesInStore", kFileNotFound); list(r); }, ""},
        {"walk fails", [](SystemRepository& r) { fail("CertEnumCertificatesInStore", kInternal); list(r); },
         kSearch + kInternalText + "(CertEnumCertificatesInStore)"},
        {"walk fails without code", [](SystemRepository& r) { fail("CertEnumCertificatesInStore", 0); list(r); },
         kSearch + kNoCode + "(CertEnumCertificatesInStore)"},
        // Freeing the context a stopped walk holds.
        {"free not found", [](SystemRepository& r) { fail("CertFreeCertificateContext", kNotFound); stopAtFirst(r); }, ""},
        {"free no more files", [](SystemRepository& r) { fail("CertFreeCertificateContext", kNoMoreFiles); stopAtFirst(r); }, ""},
        {"free file not found", [](SystemRepository& r) { fail("CertFreeCertificateContext", kFileNotFound); stopAtFirst(r); }, ""},
        {"free denied", [](SystemRepository& r) { fail("CertFreeCertificateContext", kAccessDenied); stopAtFirst(r); },
         kSearch + kDenied + "(CertFreeCertificateContext)"},
        // Closing a store that did not hold the certificate: nothing tolerated.
        {"lookup close", [](SystemRepository& r) { fail("CertCloseStore", kFileNotFound); r.findByFingerprint(certOf(pki().root).fingerprint()); },
         kSearch + "The system cannot find the file specified. (CertCloseStore)"},
        // Closing the store of the previous lookup.
        {"release file not found", [](SystemRepository& r) {
             r.findByFingerprint(certOf(pki().person).fingerprint());
             fail("CertCloseStore", kFileNotFound);
             r.findByFingerprint(certOf(pki().company).fingerprint()); }, ""},
        {"release not found", [](SystemRepository& r) {
             r.findByFingerprint(certOf(pki().person).fingerprint());
             fail("CertCloseStore", kNotFound);
             r.findByFingerprint(certOf(pki().company).fingerprint()); }, ""},
        {"release invalid parameter", [](SystemRepository& r) {
             r.findByFingerprint(certOf(pki().person).fingerprint());
             fail("CertCloseStore", kInvalidParameter);
             r.findByFingerprint(certOf(pki().company).fingerprint()); }, ""},
        {"release denied", [](SystemRepository& r) {
             r.findByFingerprint(certOf(pki().person).fingerprint());
             fail("CertCloseStore", kAccessDenied);
             r.findByFingerprint(certOf(pki().company).fingerprint()); },
         kSearch + kDenied + "(CertCloseStore)"},
        // Additions.
        {"add exists", [](SystemRepository& r) {
             fail("CertAddEncodedCertificateToStore", kExists);
             EXPECT_FALSE(r.addCertificate(certOf(pki().intermediate))); }, ""},
        {"add denied", [](SystemRepository& r) { fail("CertAddEncodedCertificateToStore", kAccessDenied); r.addCertificate(certOf(pki().intermediate)); },
         kAdd + kDenied + "(CertAddEncodedCertificateToStore)"},
        {"add without code", [](SystemRepository& r) { fail("CertAddEncodedCertificateToStore", 0); r.addCertificate(certOf(pki().intermediate)); },
         kAdd + kNoCode + "(CertAddEncodedCertificateToStore)"},
        // Archive import.
        {"import password", [](SystemRepository& r) { fail("PFXImportCertStore", 86); importAccented(r, true); },
         kAdd + "The specified network password is not correct. (PFXImportCertStore)"},
        {"import without code", [](SystemRepository& r) { fail("PFXImportCertStore", 0); importAccented(r, true); },
         kAdd + kNoCode + "(PFXImportCertStore)"},
        {"import context exists", [](SystemRepository& r) {  // already in "MY": the import goes on
             si::seedStore("MY", bytes(pki().accented.der()));
             importAccented(r, false);
             EXPECT_FALSE(si::friendlyName("MY", bytes(pki().accented.der())).empty()); }, ""},
        {"import context denied", [](SystemRepository& r) { fail("CertAddCertificateContextToStore", kAccessDenied); importAccented(r, false); },
         kAdd + kDenied + "(CertAddCertificateContextToStore)"},
        {"import key link", [](SystemRepository& r) { fail("CertSetCertificateContextProperty", kAccessDenied); importAccented(r, true); },
         kAdd + kDenied + "(CertSetCertificateContextProperty)"},
        {"import friendly name", [](SystemRepository& r) { fail("CertSetCertificateContextProperty", 0); importAccented(r, false); },
         kAdd + kNoCode + "(CertSetCertificateContextProperty)"},
        // Key generation.
        {"acquire context", [](SystemRepository& r) {
             fail("CryptAcquireContextW", 0x8009000F);
             fail("CryptAcquireContextW", kBadKeyset);
             r.generateKeyPair(L"novo", 2048); },
         kGenerate + "Keyset does not exist (CryptAcquireContext)"},
        {"acquire context without code", [](SystemRepository& r) {
             fail("CryptAcquireContextW", 0x8009000F);
             fail("CryptAcquireContextW", 0);
             r.generateKeyPair(L"novo", 2048); },
         kGenerate + kNoCode + "(CryptAcquireContext)"},
        {"gen key", [](SystemRepository& r) { fail("CryptGenKey", kInternal); r.generateKeyPair(L"novo", 2048); },
         kGenerate + kInternalText + "(CryptGenKey)"},
        {"export key", [](SystemRepository& r) { fail("CryptExportKey", 0x8009000B); r.generateKeyPair(L"novo", 2048); },
         kGenerate + "Key not valid for use in specified state. (CryptExportKey)"},
        // Private keys.
        {"no key at all", [](SystemRepository& r) {
             fail("CryptAcquireCertificatePrivateKey", kBadProvider);
             fail("CryptAcquireCertificatePrivateKey", kBadKeyset);
             r.sign(kData, certOf(pki().person), "SHA256"); },
         kSign + "Keyset does not exist (CryptAcquireCertificatePrivateKey)"},
        {"create hash", [](SystemRepository& r) { capiSign(r, "CryptCreateHash", kInternal); }, kSign + kInternalText + "(CryptCreateHash)"},
        {"hash data", [](SystemRepository& r) { capiSign(r, "CryptHashData", kInternal); }, kSign + kInternalText + "(CryptHashData)"},
        {"sign hash", [](SystemRepository& r) { capiSign(r, "CryptSignHashW", kInternal); }, kSign + kInternalText + "(CryptSignHash)"},
        {"sign hash without code", [](SystemRepository& r) { capiSign(r, "CryptSignHashW", 0); }, kSign + kNoCode + "(CryptSignHash)"},
        {"destroy hash", [](SystemRepository& r) { capiSign(r, "CryptDestroyHash", kInternal); }, kSign + kInternalText + "(CryptDestroyHash)"},
        {"ncrypt sign", [](SystemRepository& r) { fail("NCryptSignHash", 0x80090003); r.sign(kData, certOf(pki().person), "SHA256"); },
         kSign + "Bad key. (NCryptSignHash)"},
        {"ncrypt decrypt", [](SystemRepository& r) { fail("NCryptDecrypt", 0x80090005); r.decrypt(Bytes(256, 1), certOf(pki().person)); },
         kDecrypt + "Bad data. (NCryptDecrypt)"},
    };
    for (const Case& c : cases) {
        SetUp();
        {
            SystemRepository repo;
            std::string got;
            try {
                c.action(repo);
            } catch (const std::exception& e) {
                got = e.what();
            }
            EXPECT_EQ(got, c.expected) << c.name;
            EXPECT_EQ(GetLastError(), 0u) << c.name;
        }
        EXPECT_EQ(si::liveHandles().total(), 0) << c.name;
        si::reset();
    }
}

} // namespace
