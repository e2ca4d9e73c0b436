// The index beside each store's files: lookups by fingerprint and by subject read only the matching
// files while it is current, and give the answers of a whole reading when it is stale or damaged.
#include "platform/CertLookup.h"
#include "platform/StandInState.h"
#include "platform/StoreSnapshots.h"
#include "tests/platform/StandInFixture.h"

#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

using namespace standin_test;
namespace si = kplatform::standin;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;

namespace {

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

constexpr int kUnrelated = 30;

std::string storeFolder(const std::string& store) { return si::rootFolder() + "/SystemCertificates/" + store; }
std::string indexFile(const std::string& store) { return storeFolder(store) + "/index"; }

std::shared_ptr<X509> decode(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return std::shared_ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

std::string encoded(const std::shared_ptr<X509>& x)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(x.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    return out;
}

// The DER of the certificate with this certificate's SHA-1 in `store`, and of every further match.
std::vector<std::string> findByFingerprint(const wchar_t* store, const std::string& der)
{
    unsigned char md[20];
    unsigned int size = 0;
    X509_digest(decode(der).get(), EVP_sha1(), md, &size);
    CRYPT_HASH_BLOB hash{size, md};
    HCERTSTORE s = openStore(store);
    std::vector<std::string> found;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, c)) != nullptr)
        found.push_back(text(derOf(c)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    CertCloseStore(s, 0);
    return found;
}

// What the lookups of a token listing ask: issuer candidates by subject along the chain, and
// certificates by fingerprint in each store.
std::vector<std::string> lookups()
{
    std::vector<std::string> out;
    for (const TestCert* cert : {&pki().person, &pki().issuingCa, &pki().intermediate, &pki().company}) {
        const std::shared_ptr<X509> x = decode(cert->der());
        for (const auto& candidate : kplatform::subjectCandidates(X509_get_issuer_name(x.get())))
            out.push_back("candidate " + encoded(candidate));
        for (const wchar_t* store : {L"MY", L"AddressBook", L"CA", L"ROOT"})
            for (const std::string& found : findByFingerprint(store, cert->der()))
                out.push_back("found " + found);
    }
    return out;
}

// A new request of another process: nothing this process read before is kept.
void newProcess() { si::detail::forgetStoreReadings(); }

long fileReads() { return si::callCount("ReadCertificateFile"); }

class StoreIndexTest : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        const orvalis_test::TestKey key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::EcP256, "store-index");
        for (int i = 0; i < kUnrelated; ++i)
            si::seedStore("MY", bytes(CertSpec().commonName("Titular " + std::to_string(i)).key(key)
                                          .serialHex(std::to_string(10 + i)).issue(pki().issuingCa).der()));
        si::seedStore("MY", bytes(pki().issuingCa.der()));
        si::seedStore("CA", bytes(pki().intermediate.der()));
        si::seedStore("ROOT", bytes(pki().root.der()));
    }

    // The lookups' answers as a whole reading of every store gives them (no index).
    std::vector<std::string> wholeAnswers()
    {
        for (const char* store : {"MY", "AddressBook", "CA", "ROOT"})
            boost::filesystem::remove(indexFile(store));
        newProcess();
        return lookups();
    }
};

TEST_F(StoreIndexTest, ACurrentIndexReadsOnlyTheMatchingFiles)
{
    ASSERT_FALSE(boost::filesystem::exists(indexFile("MY")));
    newProcess();
    long before = fileReads();
    const std::vector<std::string> first = lookups();
    EXPECT_GE(fileReads() - before, kUnrelated);  // no index yet: the whole store is read
    ASSERT_TRUE(boost::filesystem::exists(indexFile("MY")));
    const auto mode = boost::filesystem::status(indexFile("MY")).permissions();
    EXPECT_EQ(mode, boost::filesystem::owner_read | boost::filesystem::owner_write);

    newProcess();
    before = fileReads();
    EXPECT_EQ(lookups(), first);
    // The issuing CA in "MY" (found by subject and by fingerprint), the intermediate and the root:
    // none of the unrelated certificates.
    EXPECT_EQ(fileReads() - before, 3);

    // One lookup by fingerprint reads the one file that holds it; a missing one reads none.
    newProcess();
    before = fileReads();
    EXPECT_EQ(findByFingerprint(L"MY", pki().issuingCa.der()).size(), 1u);
    EXPECT_EQ(fileReads() - before, 1);
    EXPECT_TRUE(findByFingerprint(L"MY", pki().person.der()).empty());
    EXPECT_EQ(fileReads() - before, 1);

    // Within a request, later lookups read nothing again.
    {
        newProcess();
        const kplatform::StoreRequestScope request;
        before = fileReads();
        lookups();
        const long once = fileReads() - before;
        lookups();
        EXPECT_EQ(fileReads() - before, once);
    }
    // An enumeration still reads the whole store and lists it in order.
    HCERTSTORE my = openStore(L"MY");
    EXPECT_EQ(enumerate(my).size(), static_cast<std::size_t>(kUnrelated + 1));
    CertCloseStore(my, 0);
}

// Each case changes the store folder behind the index's back (by hand, an older program, damage);
// the lookups must answer as a whole reading does, and the index is written again.
TEST_F(StoreIndexTest, StaleOrDamagedIndexesGiveTheAnswersOfAWholeReading)
{
    const std::string my = storeFolder("MY");
    const std::string issuingCaFile = my + "/00000031.der";  // the seeded issuing CA
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a file dropped in by hand", [&] { orvalis_test::writeFile(my + "/hand.der", pki().intermediate.der()); }},
        {"a file removed by hand", [&] { boost::filesystem::remove(issuingCaFile); }},
        {"a file replaced by hand", [&] { orvalis_test::writeFile(issuingCaFile, pki().company.der()); }},
        {"a garbage index", [&] { orvalis_test::writeFile(indexFile("MY"), "garbage\n"); }},
        {"an empty index", [&] { orvalis_test::writeFile(indexFile("MY"), ""); }},
        {"a truncated index",
         [&] {
             const std::string whole = orvalis_test::readFile(indexFile("MY"));
             orvalis_test::writeFile(indexFile("MY"), whole.substr(0, whole.size() / 2));
         }},
        {"an index with one changed digit of a fingerprint",
         [&] {
             std::string whole = orvalis_test::readFile(indexFile("MY"));
             std::size_t at = whole.find("00000031.der");
             for (int tab = 0; tab < 5; ++tab)
                 at = whole.find('\t', at) + 1;
             whole[at] = whole[at] == '1' ? '2' : '1';
             orvalis_test::writeFile(indexFile("MY"), whole);
         }},
        {"an index of another format version",
         [&] {
             std::string whole = orvalis_test::readFile(indexFile("MY"));
             whole.replace(whole.find(" 1\n"), 3, " 9\n");
             orvalis_test::writeFile(indexFile("MY"), whole);
         }},
        {"a folder in place of the index",
         [&] {
             boost::filesystem::remove(indexFile("MY"));
             boost::filesystem::create_directory(indexFile("MY"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wholeAnswers();  // a current index of the unchanged store
        ASSERT_TRUE(boost::filesystem::is_regular_file(indexFile("MY")));
        c.change();
        newProcess();
        const std::vector<std::string> withIndex = lookups();
        if (boost::filesystem::is_directory(indexFile("MY")))
            boost::filesystem::remove(indexFile("MY"));
        EXPECT_EQ(withIndex, wholeAnswers());

        // The next reading finds the index current again: none of the unrelated files is read.
        newProcess();
        const long before = fileReads();
        EXPECT_EQ(lookups(), withIndex);
        EXPECT_LE(fileReads() - before, 5);

        // Back to the seeded store for the next case.
        si::reset();
        SetUp();
    }
}

std::string hex(const unsigned char* bytes, std::size_t size)
{
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// The index text with its last line, the check sum over everything before it, made right.
std::string withCheckSumMadeRight(const std::string& index)
{
    const std::size_t body = index.rfind("sha256 ");
    unsigned char md[32];
    unsigned int size = 0;
    EVP_Digest(index.data(), body, md, &size, EVP_sha256(), nullptr);
    return index.substr(0, body) + "sha256 " + hex(md, size) + "\n";
}

// The index says where a certificate is, never what it is: an entry whose stamps match but whose SHA-1
// is another certificate's (the index's check sum made right) answers nothing by that SHA-1.
TEST_F(StoreIndexTest, AnEntryWhoseSha1IsWrongIsNotAnswered)
{
    const std::vector<std::string> expected = wholeAnswers();  // leaves a current index
    unsigned char md[20];
    unsigned int size = 0;
    X509_digest(decode(pki().person.der()).get(), EVP_sha1(), md, &size);  // a certificate in no store
    std::string index = orvalis_test::readFile(indexFile("MY"));
    std::size_t at = index.find("00000031.der\t");  // the seeded issuing CA
    ASSERT_NE(at, std::string::npos);
    for (int tab = 0; tab < 5; ++tab)
        at = index.find('\t', at) + 1;
    ASSERT_EQ(index[at + 40], '\t');
    index.replace(at, 40, hex(md, size));
    orvalis_test::writeFile(indexFile("MY"), withCheckSumMadeRight(index));

    // The index is taken as current: a lookup of another certificate reads its one file...
    newProcess();
    const std::string first = orvalis_test::readFile(storeFolder("MY") + "/00000001.der");
    const long before = fileReads();
    ASSERT_EQ(findByFingerprint(L"MY", first).size(), 1u);
    ASSERT_EQ(fileReads() - before, 1);
    // ...but the file of the changed entry does not hold that SHA-1.
    EXPECT_TRUE(findByFingerprint(L"MY", pki().person.der()).empty());

    // The whole reading that found it wrote the index again.
    newProcess();
    EXPECT_EQ(lookups(), expected);
    EXPECT_EQ(orvalis_test::readFile(indexFile("MY")).find(hex(md, size)), std::string::npos);
}

// Ends the test with a message when a reading waits on a FIFO (which would hang it for ever).
class WaitGuard {
public:
    WaitGuard()
    {
        std::signal(SIGALRM, [](int) {
            const char message[] = "a store reading waited on a FIFO\n";
            (void)!::write(2, message, sizeof message - 1);
            ::_exit(1);
        });
        ::alarm(120);
    }
    ~WaitGuard()
    {
        ::alarm(0);
        std::signal(SIGALRM, SIG_DFL);
    }
};

// What is no regular file in a store folder (a FIFO, a folder, a link even to a certificate) is skipped as
// a damaged file is, by whole readings, lookups and changes alike: no reading waits on the FIFO, and the
// index written beside them is used.
TEST_F(StoreIndexTest, WhatIsNoRegularFileIsSkippedAsADamagedFileIs)
{
    const WaitGuard guard;
    const std::vector<std::string> expected = wholeAnswers();
    HCERTSTORE my = openStore(L"MY");
    const std::vector<Bytes> listed = enumerate(my);
    CertCloseStore(my, 0);
    const std::string folder = storeFolder("MY") + "/";
    ASSERT_EQ(::mkfifo((folder + "00000040.der").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((folder + "00000041.der").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(file("company.der", pki().company.der()).c_str(), (folder + "00000042.der").c_str()), 0);
    orvalis_test::writeFile(folder + "00000043.der", "damaged");

    newProcess();
    my = openStore(L"MY");
    EXPECT_EQ(enumerate(my), listed);
    CertCloseStore(my, 0);
    newProcess();
    EXPECT_EQ(lookups(), expected);
    EXPECT_TRUE(findByFingerprint(L"MY", pki().company.der()).empty());
    newProcess();
    const long before = fileReads();
    EXPECT_EQ(lookups(), expected);
    EXPECT_EQ(fileReads() - before, 3);  // through the index, as in a store without those files

    si::seedStore("MY", bytes(pki().company.der()));
    EXPECT_TRUE(boost::filesystem::is_regular_file(folder + "00000044.der"));
    my = openStore(L"MY");
    EXPECT_EQ(enumerate(my).size(), listed.size() + 1);
    CertCloseStore(my, 0);
}

// An edit in place that keeps the file's size, inode and modification time still makes the index stale.
// Writes `bytes` over the file in place (same inode) and sets its times back.
void editInPlaceWithTimesSetBack(const std::string& path, const std::string& bytes)
{
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ::usleep(20000);  // a change time the file did not have
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(StoreIndexTest, AnEditInPlaceWithItsTimeSetBackIsSeen)
{
    const std::string first = storeFolder("MY") + "/00000001.der";
    const std::string second = orvalis_test::readFile(storeFolder("MY") + "/00000002.der");
    ASSERT_EQ(orvalis_test::readFile(first).size(), second.size());
    newProcess();
    ASSERT_EQ(findByFingerprint(L"MY", second).size(), 1u);
    ASSERT_TRUE(boost::filesystem::exists(indexFile("MY")));

    editInPlaceWithTimesSetBack(first, second);
    newProcess();
    EXPECT_EQ(findByFingerprint(L"MY", second), (std::vector<std::string>{second, second}));
}

// A large store is stamped by several threads while its index is read on another: an edit anywhere is seen.
TEST_F(StoreIndexTest, EveryFileOfALargeStoreIsStamped)
{
    const orvalis_test::TestKey key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::EcP256, "store-index");
    for (int i = 0; i < 1200; ++i)
        si::seedStore("MY", bytes(CertSpec().commonName("Outro " + std::to_string(i)).key(key)
                                      .serialHex(std::to_string(1000 + i)).issue(pki().issuingCa).der()));
    const std::string second = orvalis_test::readFile(storeFolder("MY") + "/00000002.der");
    newProcess();
    ASSERT_EQ(findByFingerprint(L"MY", second).size(), 1u);
    ASSERT_TRUE(boost::filesystem::exists(indexFile("MY")));
    for (const char* name : {"00000003.der", "00000600.der", "00001100.der"}) {
        const std::string path = storeFolder("MY") + "/" + name;
        editInPlaceWithTimesSetBack(path, second);
    }
    newProcess();
    EXPECT_EQ(findByFingerprint(L"MY", second).size(), 4u);
    // The index written again is current: the next lookup reads only the four files that hold it.
    newProcess();
    const long before = fileReads();
    EXPECT_EQ(findByFingerprint(L"MY", second).size(), 4u);
    EXPECT_EQ(fileReads() - before, 4);
}

TEST_F(StoreIndexTest, AnotherProcessesChangeIsSeenAtTheNextRequest)
{
    const std::shared_ptr<X509> leaf = decode(pki().person.der());
    auto issuers = [&] {
        std::vector<std::string> out;
        for (const auto& x : kplatform::subjectCandidates(X509_get_issuer_name(leaf.get())))
            out.push_back(encoded(x));
        return out;
    };
    {
        const kplatform::StoreRequestScope request;
        EXPECT_EQ(issuers(), std::vector<std::string>{pki().issuingCa.der()});
    }
    // Another program (or an older version of this one) adds a certificate without the index.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        si::seedStore("AddressBook", bytes(pki().issuingCa.der()));
        si::seedStore("MY", bytes(pki().issuingCa.der()));  // the same certificate: not added twice
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The next request, in this process, sees it.
    const kplatform::StoreRequestScope next;
    EXPECT_EQ(issuers(), (std::vector<std::string>{pki().issuingCa.der(), pki().issuingCa.der()}));
    EXPECT_EQ(findByFingerprint(L"AddressBook", pki().issuingCa.der()).size(), 1u);
}

} // namespace
