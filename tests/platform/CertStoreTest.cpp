#include "tests/platform/StandInFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace standin_test;
namespace si = kplatform::standin;

namespace {

class CertStoreTest : public StandInTest {};

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

BOOL addDer(HCERTSTORE store, const orvalis_test::TestCert& cert, DWORD disposition = CERT_STORE_ADD_NEWER)
{
    const std::string der = cert.der();
    return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                            static_cast<DWORD>(der.size()), disposition, nullptr);
}

TEST_F(CertStoreTest, OnlyTheFourSystemStoresOpenInAnyCase)
{
    for (const wchar_t* name : {L"MY", L"my", L"Ca", L"ROOT", L"addressbook"}) {
        HCERTSTORE s = CertOpenSystemStoreW(0, name);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(CertCloseStore(s, 0));
    }
    for (const wchar_t* name : {L"Trust", L"../MY", L"", L"MY/.."}) {
        SetLastError(0);
        EXPECT_EQ(CertOpenSystemStoreW(0, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(CertOpenSystemStoreW(0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

TEST_F(CertStoreTest, AddsInInsertionOrderAndRefusesRepeats)
{
    HCERTSTORE my = openStore(L"MY");
    ASSERT_TRUE(addDer(my, pki().person));
    ASSERT_TRUE(addDer(my, pki().company));
    ASSERT_TRUE(addDer(my, pki().accented));

    // The same certificate again: CRYPT_E_EXISTS under ADD_NEWER and ADD_NEW, accepted by USE_EXISTING.
    SetLastError(0);
    EXPECT_FALSE(addDer(my, pki().company));
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    EXPECT_FALSE(addDer(my, pki().company, CERT_STORE_ADD_NEW));
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    EXPECT_TRUE(addDer(my, pki().company, CERT_STORE_ADD_USE_EXISTING));

    const std::vector<Bytes> expected = {bytes(pki().person.der()), bytes(pki().company.der()),
                                         bytes(pki().accented.der())};
    SetLastError(0);
    EXPECT_EQ(enumerate(my), expected);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);  // the walk ends with "not found"
    EXPECT_TRUE(CertCloseStore(my, 0));

    // Another handle, another store: the files are shared, the stores separate.
    HCERTSTORE again = openStore(L"my");
    EXPECT_EQ(enumerate(again), expected);
    EXPECT_TRUE(CertCloseStore(again, 0));
    HCERTSTORE ca = openStore(L"CA");
    EXPECT_TRUE(enumerate(ca).empty());
    EXPECT_TRUE(CertCloseStore(ca, 0));
    EXPECT_EQ(si::storeContents("MY"), expected);

    struct stat st{};
    ASSERT_EQ(::stat((si::rootFolder() + "/SystemCertificates/MY").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CertStoreTest, RefusesWhatIsNotOneCertificate)
{
    HCERTSTORE my = openStore(L"MY");
    const std::string der = pki().person.der();
    for (const std::string& junk : {std::string("not a certificate"), der + "x", der.substr(0, der.size() - 1)}) {
        SetLastError(0);
        EXPECT_FALSE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(junk.data()),
                                                      static_cast<DWORD>(junk.size()), CERT_STORE_ADD_NEWER, nullptr));
        EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    }
    EXPECT_TRUE(enumerate(my).empty());
    EXPECT_TRUE(CertCloseStore(my, 0));
}

TEST_F(CertStoreTest, FindsBySha1AndFreesThePreviousContext)
{
    si::seedStore("CA", bytes(pki().issuingCa.der()));
    si::seedStore("CA", bytes(pki().intermediate.der()));
    HCERTSTORE ca = openStore(L"CA");
    BYTE hash[20];
    const std::string hex = pki().intermediate.sha1Hex();
    for (int i = 0; i < 20; ++i)
        hash[i] = static_cast<BYTE>(std::stoul(hex.substr(static_cast<std::size_t>(i) * 3, 2), nullptr, 16));
    CRYPT_HASH_BLOB blob{20, hash};
    PCCERT_CONTEXT found = CertFindCertificateInStore(ca, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_SHA1_HASH, &blob, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(derOf(found), bytes(pki().intermediate.der()));
    EXPECT_EQ(found->hCertStore, ca);
    // Searching on from the found one: nothing more, and the previous context is released.
    SetLastError(0);
    EXPECT_EQ(CertFindCertificateInStore(ca, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, found), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    hash[0] ^= 1;
    EXPECT_EQ(CertFindCertificateInStore(ca, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_TRUE(CertCloseStore(ca, 0));
}

TEST_F(CertStoreTest, ContextsOutliveTheirStoreHandle)
{
    si::seedStore("ROOT", bytes(pki().root.der()));
    HCERTSTORE root = openStore(L"ROOT");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(root, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(CertCloseStore(root, 0));
    EXPECT_EQ(si::liveHandles().contexts, 1);
    EXPECT_EQ(derOf(c), bytes(pki().root.der()));
    PCCERT_CONTEXT dup = CertDuplicateCertificateContext(c);
    EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_EQ(si::liveHandles().contexts, 1);
    EXPECT_TRUE(CertFreeCertificateContext(dup));
    EXPECT_EQ(si::liveHandles().contexts, 0);
}

TEST_F(CertStoreTest, PropertiesPersistAsUtf8)
{
    HCERTSTORE my = openStore(L"MY");
    PCCERT_CONTEXT added = nullptr;
    const std::string der = pki().accented.der();
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, &added));
    std::wstring name = L"José da Conceição – Assinatura";
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)),
                         reinterpret_cast<BYTE*>(&name[0])};
    ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    std::wstring container = L"contêiner 1", provider = MS_ENH_RSA_AES_PROV_W;
    CRYPT_KEY_PROV_INFO info{&container[0], &provider[0], PROV_RSA_AES, 0, 0, nullptr, AT_SIGNATURE};
    ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    EXPECT_TRUE(CertFreeCertificateContext(added));
    EXPECT_TRUE(CertCloseStore(my, 0));

    EXPECT_EQ(si::friendlyName("MY", bytes(der)), "José da Conceição – Assinatura");

    my = openStore(L"MY");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(c, nullptr);
    DWORD length = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &length));
    std::vector<wchar_t> back(length / sizeof(wchar_t));
    DWORD shortLength = length - 1;
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, back.data(), &shortLength));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, back.data(), &length));
    EXPECT_EQ(std::wstring(back.data()), name);

    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length));
    std::vector<unsigned char> raw(length);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, raw.data(), &length));
    const auto* got = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
    EXPECT_EQ(std::wstring(got->pwszContainerName), container);
    EXPECT_EQ(std::wstring(got->pwszProvName), provider);
    EXPECT_EQ(got->dwProvType, PROV_RSA_AES);
    EXPECT_EQ(got->dwKeySpec, AT_SIGNATURE);

    // Removing a property; a missing one answers CRYPT_E_NOT_FOUND.
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &length));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_TRUE(CertCloseStore(my, 0));
}

TEST_F(CertStoreTest, ContextCopiesCarryTheirProperties)
{
    si::SeedKey link;
    link.kind = si::KeyKind::CryptoApi;
    link.container = "c1";
    si::seedStore("AddressBook", bytes(pki().person.der()), "Fulano", link);
    HCERTSTORE book = openStore(L"AddressBook");
    HCERTSTORE my = openStore(L"MY");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(book, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_NEWER, nullptr));
    SetLastError(0);
    EXPECT_FALSE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_NEWER, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_TRUE(CertCloseStore(book, 0));
    EXPECT_TRUE(CertCloseStore(my, 0));
    EXPECT_EQ(si::friendlyName("MY", bytes(pki().person.der())), "Fulano");
}

TEST_F(CertStoreTest, InjectedFailuresKeepTheirCodeAndStillRelease)
{
    // A failure with code 0 still fails.
    si::failNext("CertOpenSystemStoreW", 0);
    SetLastError(0);
    EXPECT_EQ(CertOpenSystemStoreW(0, L"MY"), nullptr);
    EXPECT_EQ(GetLastError(), 0u);

    si::failNext("CertOpenSystemStoreW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(CertOpenSystemStoreW(0, L"MY"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    si::seedStore("MY", bytes(pki().person.der()));
    HCERTSTORE my = openStore(L"MY");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(c, nullptr);
    si::failNext("CertFreeCertificateContext", CRYPT_E_NOT_FOUND);
    EXPECT_FALSE(CertFreeCertificateContext(c));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    si::failNext("CertCloseStore", ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CertCloseStore(my, 0));
    EXPECT_EQ(si::liveHandles().total(), 0);
    EXPECT_EQ(si::callCount("CertOpenSystemStoreW"), 3);
}

TEST_F(CertStoreTest, LastErrorBelongsToTheThread)
{
    SetLastError(CRYPT_E_EXISTS);
    DWORD seen = 1;
    std::thread([&] {
        seen = GetLastError();
        SetLastError(NTE_BAD_KEYSET);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
}

TEST_F(CertStoreTest, SystemTextsEndWithALineBreak)
{
    const struct {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.\r\n"},
        {CRYPT_E_NOT_FOUND, L"Cannot find object or property.\r\n"},
        {CRYPT_E_EXISTS, L"The object or property already exists.\r\n"},
        {NTE_BAD_KEYSET, L"Keyset does not exist\r\n"},
        {NTE_BAD_ALGID, L"Invalid algorithm specified.\r\n"},
    };
    for (const auto& c : cases) {
        LPWSTR buffer = nullptr;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 nullptr, c.code, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        ASSERT_NE(buffer, nullptr) << c.code;
        EXPECT_EQ(std::wstring(buffer, n), c.text);
        LocalFree(buffer);
    }
    wchar_t small[8];
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, CRYPT_E_EXISTS, 0, small, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345678, 0, small, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

} // namespace

namespace {

TEST_F(CertStoreTest, StrayFilesInAStoreFolderAreIgnored)
{
    si::seedStore("CA", bytes(pki().issuingCa.der()));
    const std::string folder = si::rootFolder() + "/SystemCertificates/CA/";
    orvalis_test::writeFile(folder + "zz-notes.der", "not a certificate");
    orvalis_test::writeFile(folder + "00000007.der.tmp-abc", "half written");
    orvalis_test::writeFile(folder + "properties", "garbage line\nxx keyprov zz\n");
    HCERTSTORE ca = openStore(L"CA");
    EXPECT_EQ(enumerate(ca), std::vector<Bytes>{bytes(pki().issuingCa.der())});
    EXPECT_TRUE(addDer(ca, pki().intermediate));
    EXPECT_EQ(enumerate(ca).size(), 2u);
    EXPECT_TRUE(CertCloseStore(ca, 0));
}

} // namespace

namespace {

// Several processes adding to one store at once: every certificate and every property stays.
TEST_F(CertStoreTest, ProcessesAddingAtOnceLoseNothing)
{
    const int kProcesses = 6, kEach = 5;
    const orvalis_test::TestKey key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::EcP256, "store-race");
    std::vector<std::vector<orvalis_test::TestCert>> certs(kProcesses);
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i) {
            const std::string name = "corrida " + std::to_string(p) + "-" + std::to_string(i);
            certs[p].push_back(orvalis_test::CertSpec().commonName(name).key(key)
                                   .serialHex("0a " + std::to_string(10 + p) + " " + std::to_string(10 + i)).selfSign());
        }
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kEach; ++i) {
                HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
                const std::string der = certs[p][i].der();
                PCCERT_CONTEXT added = nullptr;
                ok = ok && my &&
                     CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                      static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, &added);
                std::wstring name = L"nome " + std::to_wstring(p) + L"-" + std::to_wstring(i);
                CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)),
                                     reinterpret_cast<BYTE*>(&name[0])};
                ok = ok && CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
                CertFreeCertificateContext(added);
                CertCloseStore(my, 0);
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(si::storeContents("MY").size(), static_cast<std::size_t>(kProcesses * kEach));
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(si::friendlyName("MY", bytes(certs[p][i].der())),
                      "nome " + std::to_string(p) + "-" + std::to_string(i));
}

TEST_F(CertStoreTest, ChangesByAnotherProcessAreSeenAfterAnEarlierRead)
{
    const orvalis_test::TestKey key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::EcP256, "store-reread");
    const orvalis_test::TestCert first = orvalis_test::CertSpec().commonName("primeiro").key(key).serialHex("0b 01").selfSign();
    const orvalis_test::TestCert second = orvalis_test::CertSpec().commonName("segundo").key(key).serialHex("0b 02").selfSign();
    auto add = [](const orvalis_test::TestCert& cert, const std::wstring& name) {
        HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
        const std::string der = cert.der();
        PCCERT_CONTEXT added = nullptr;
        bool ok = my && CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, &added);
        std::wstring copy = name;
        CRYPT_DATA_BLOB blob{static_cast<DWORD>((copy.size() + 1) * sizeof(wchar_t)), reinterpret_cast<BYTE*>(&copy[0])};
        ok = ok && CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
        CertFreeCertificateContext(added);
        if (my)
            CertCloseStore(my, 0);
        return ok;
    };
    ASSERT_TRUE(add(first, L"antes"));
    ASSERT_EQ(si::storeContents("MY").size(), 1u);  // read once in this process
    EXPECT_EQ(si::friendlyName("MY", bytes(first.der())), "antes");

    // Another process adds a certificate and renames the first one, quicker than any timestamp tick.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(add(second, L"novo") && add(first, L"depois") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(si::storeContents("MY").size(), 2u);
    EXPECT_EQ(si::friendlyName("MY", bytes(first.der())), "depois");
    EXPECT_EQ(si::friendlyName("MY", bytes(second.der())), "novo");
    HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
    ASSERT_TRUE(my);
    int seen = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c))
        ++seen;
    EXPECT_EQ(seen, 2);
    CertCloseStore(my, 0);
}

} // namespace
