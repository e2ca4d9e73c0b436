// Reading the stores once per request, the subject index, the chain engine's cached stores, and the
// DER reader behind them.
#include "platform/CertDer.h"
#include "platform/CertLookup.h"
#include "platform/StoreSnapshots.h"
#include "tests/platform/StandInFixture.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace standin_test;
namespace si = kplatform::standin;
using orvalis_test::CertSpec;
using orvalis_test::StringKind;
using orvalis_test::TestCert;

namespace {

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

class StoreReadingTest : public StandInTest {};

BOOL addTo(const wchar_t* name, const TestCert& cert, DWORD disposition = CERT_STORE_ADD_NEWER)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, name);
    const std::string der = cert.der();
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()), disposition, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    SetLastError(error);
    return added;
}

std::vector<Bytes> contents(const wchar_t* name)
{
    HCERTSTORE store = openStore(name);
    std::vector<Bytes> listed = enumerate(store);
    CertCloseStore(store, 0);
    return listed;
}

// Adds a certificate from a child process, as another request would.
void addFromAnotherProcess(const wchar_t* name, const TestCert& cert)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(addTo(name, cert) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::shared_ptr<X509> decode(const TestCert& cert)
{
    const std::string der = cert.der();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return std::shared_ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

std::string derOfName(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::vector<std::string> fingerprintsOf(const std::vector<std::shared_ptr<X509>>& certs)
{
    std::vector<std::string> out;
    for (const auto& x : certs) {
        unsigned char md[20];
        unsigned int size = 0;
        X509_digest(x.get(), EVP_sha1(), md, &size);
        out.emplace_back(reinterpret_cast<char*>(md), size);
    }
    return out;
}

std::vector<std::string> fingerprintsOf(const std::vector<TestCert>& certs)
{
    std::vector<std::shared_ptr<X509>> decoded;
    for (const TestCert& c : certs)
        decoded.push_back(decode(c));
    return fingerprintsOf(decoded);
}

TEST_F(StoreReadingTest, ARequestReadsAStoreOnceAndSeesItsOwnChanges)
{
    ASSERT_TRUE(addTo(L"MY", pki().person));
    {
        const kplatform::StoreRequestScope request;
        EXPECT_EQ(contents(L"MY"), std::vector<Bytes>{bytes(pki().person.der())});

        // Another process's addition is not seen by this request's enumerations...
        addFromAnotherProcess(L"MY", pki().company);
        EXPECT_EQ(contents(L"MY"), std::vector<Bytes>{bytes(pki().person.der())});
        // ...but a change checks the files themselves: the certificate is there already.
        SetLastError(0);
        EXPECT_FALSE(addTo(L"MY", pki().company, CERT_STORE_ADD_NEW));
        EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);

        // This process's own addition is seen at once.
        ASSERT_TRUE(addTo(L"MY", pki().accented));
        const std::vector<Bytes> after = contents(L"MY");
        EXPECT_NE(std::find(after.begin(), after.end(), bytes(pki().accented.der())), after.end());
    }
    const kplatform::StoreRequestScope next;
    const std::vector<Bytes> expected = {bytes(pki().person.der()), bytes(pki().company.der()),
                                         bytes(pki().accented.der())};
    EXPECT_EQ(contents(L"MY"), expected);
}

TEST_F(StoreReadingTest, WithoutARequestEveryUseComparesTheFiles)
{
    ASSERT_TRUE(addTo(L"CA", pki().intermediate));
    EXPECT_EQ(contents(L"CA").size(), 1u);
    addFromAnotherProcess(L"CA", pki().issuingCa);
    EXPECT_EQ(contents(L"CA").size(), 2u);
}

// Issuer candidates by subject: every authority whose subject compares equal attribute by attribute
// (any order, any string type), in the order "MY", "AddressBook", "CA", "ROOT"; end entities named
// otherwise are left out.
TEST_F(StoreReadingTest, SubjectCandidatesFollowTheEnumerationOrder)
{
    const orvalis_test::TestKey key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::EcP256, "subject-index");
    const TestCert authority = CertSpec().country("BR").organization("Autoridade Teste").commonName("AC Indice")
                                   .key(key).ca().selfSign();
    // The same attributes in another order and other string types, with the same key.
    const TestCert reordered = CertSpec().commonName("AC Indice").subjectEntry("O", "Autoridade Teste", StringKind::Printable)
                                   .subjectEntry("C", "BR", StringKind::Utf8).key(key).ca().serialHex("02").selfSign();
    const TestCert fewer = CertSpec().country("BR").commonName("AC Indice").key(key).ca().serialHex("03").selfSign();
    const TestCert leaf = CertSpec().commonName("Titular").issue(authority);

    ASSERT_TRUE(addTo(L"ROOT", authority));
    ASSERT_TRUE(addTo(L"CA", reordered));
    ASSERT_TRUE(addTo(L"MY", leaf));
    ASSERT_TRUE(addTo(L"MY", pki().person));
    ASSERT_TRUE(addTo(L"AddressBook", fewer));
    ASSERT_TRUE(addTo(L"AddressBook", reordered));

    const std::shared_ptr<X509> decodedLeaf = decode(leaf);
    const auto found = kplatform::subjectCandidates(X509_get_issuer_name(decodedLeaf.get()));
    // "fewer" has a subset of the attributes: a candidate the caller's comparison turns down.
    std::vector<std::string> got = fingerprintsOf(found);
    got.erase(std::remove(got.begin(), got.end(), fingerprintsOf({fewer})[0]), got.end());
    EXPECT_EQ(got, fingerprintsOf({reordered, reordered, authority}));

    const std::shared_ptr<X509> decodedPerson = decode(pki().person);
    const auto issuers = fingerprintsOf(kplatform::subjectCandidates(X509_get_issuer_name(decodedPerson.get())));
    EXPECT_TRUE(issuers.empty());
}

TEST_F(StoreReadingTest, ChainsFollowChangesOfTheStores)
{
    ASSERT_TRUE(addTo(L"ROOT", pki().root));
    ASSERT_TRUE(addTo(L"MY", pki().person));
    auto chainOf = [](const TestCert& cert) {
        HCERTSTORE my = openStore(L"MY");
        CRYPT_HASH_BLOB hash{20, nullptr};
        unsigned char md[20];
        const std::shared_ptr<X509> x = decode(cert);
        unsigned int size = 0;
        X509_digest(x.get(), EVP_sha1(), md, &size);
        hash.pbData = md;
        PCCERT_CONTEXT context = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
        EXPECT_NE(context, nullptr);
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, context, nullptr, nullptr, &para, 0, nullptr, &chain));
        const std::pair<DWORD, DWORD> result{chain->TrustStatus.dwErrorStatus, chain->rgpChain[0]->cElement};
        CertFreeCertificateChain(chain);
        CertFreeCertificateContext(context);
        CertCloseStore(my, 0);
        return result;
    };
    EXPECT_EQ(chainOf(pki().person), std::make_pair(CERT_TRUST_IS_PARTIAL_CHAIN, DWORD{1}));
    ASSERT_TRUE(addTo(L"CA", pki().intermediate));
    ASSERT_TRUE(addTo(L"CA", pki().issuingCa));
    EXPECT_EQ(chainOf(pki().person), std::make_pair(CERT_TRUST_NO_ERROR, DWORD{4}));
}

TEST(CertDerFactsTest, MatchTheFullDecoder)
{
    const TestCert v1 = CertSpec().commonName("Versao Um").version1().selfSign();
    const TestCert noConstraints = CertSpec().commonName("Sem Restricoes").noBasicConstraints().selfSign();
    const TestCert bigSerial = CertSpec().commonName("Serie").serialHex("80 01 02 03 04 05 06 07 08 09 0a").issue(pki().issuingCa);
    for (const TestCert& cert : {pki().root, pki().intermediate, pki().issuingCa, pki().person, pki().company,
                                 pki().accented, v1, noConstraints, bigSerial}) {
        const std::string der = cert.der();
        const auto facts = si::detail::certDerFacts(reinterpret_cast<const unsigned char*>(der.data()), der.size());
        const std::shared_ptr<X509> x = decode(cert);
        ASSERT_TRUE(facts.wellFormed) << cert.subjectText();
        // The serial's content octets as encoded (a leading 00 kept), tag and short length dropped.
        unsigned char* serial = nullptr;
        const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x.get()), &serial);
        EXPECT_EQ(facts.serial, std::string(reinterpret_cast<char*>(serial) + 2, static_cast<std::size_t>(serialLength - 2)));
        OPENSSL_free(serial);
        EXPECT_EQ(facts.subject, derOfName(X509_get_subject_name(x.get()))) << cert.subjectText();
        EXPECT_EQ(facts.issuer, derOfName(X509_get_issuer_name(x.get()))) << cert.subjectText();
        // Never an authority turned away; end entities with basic constraints left out.
        if (X509_check_ca(x.get()) != 0) {
            EXPECT_TRUE(facts.mayBeAuthority()) << cert.subjectText();
        }
        if (X509_get_extension_flags(x.get()) & EXFLAG_BCONS) {
            EXPECT_EQ(facts.mayBeAuthority(), X509_check_ca(x.get()) != 0) << cert.subjectText();
        }
    }
    const std::string der = pki().person.der();
    for (const std::string& junk : {std::string("not a certificate"), der + "x", der.substr(0, der.size() - 1),
                                    std::string(), std::string("\x30\x84\xff\xff\xff\xff", 6)}) {
        EXPECT_FALSE(si::detail::certDerFacts(reinterpret_cast<const unsigned char*>(junk.data()), junk.size()).wellFormed);
    }
}

TEST(CertDerFactsTest, NameAttributesCompareAsTheCertificateModelDoes)
{
    const TestCert a = CertSpec().country("BR").organization("Org").commonName("Nome").selfSign();
    const TestCert b = CertSpec().commonName("Nome").subjectEntry("O", "Org", StringKind::Printable)
                           .subjectEntry("C", "BR", StringKind::Utf8).selfSign();
    auto attributes = [](const TestCert& cert) {
        const std::string name = derOfName(X509_get_subject_name(decode(cert).get()));
        auto list = si::detail::nameAttributes(reinterpret_cast<const unsigned char*>(name.data()), name.size());
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(attributes(a), attributes(b));
    EXPECT_EQ(attributes(a).size(), 3u);
    EXPECT_EQ(si::detail::nameAttributes(reinterpret_cast<const unsigned char*>("\x30\x03\x31\x01\x00"), 5),
              std::vector<std::string>{"*"});
}

} // namespace
