#include "signer/Exceptions.h"
#include "tests/systemrepo/SystemRepoFixture.h"

#include <stdexcept>

using namespace systemrepo_test;
using kestro::signer::Certificate;
using kestro::signer::Repository;
using kestro::signer::SystemRepository;

namespace {

class StoreEnumerationTest : public SystemRepoTest {
protected:
    void SetUp() override
    {
        SystemRepoTest::SetUp();
        si::seedStore("MY", bytes(pki().person.der()));
        si::seedStore("MY", bytes(pki().issuingCa.der()));
        si::seedStore("AddressBook", bytes(pki().company.der()));
        si::seedStore("CA", bytes(pki().intermediate.der()));
        si::seedStore("CA", bytes(pki().root.der()));
        si::seedStore("ROOT", bytes(pki().root.der()));
        si::seedStore("ROOT", bytes(pki().rootV1.der()));
    }
    std::string fp(const orvalis_test::TestCert& c) { return certOf(c).fingerprint(); }
};

TEST_F(StoreEnumerationTest, MaskChoosesStoresAndCategories)
{
    const struct {
        std::uint8_t mask;
        std::vector<std::string> expected;
        long storesOpened;
    } cases[] = {
        {0x01, {fp(pki().person)}, 1},
        {0x02, {fp(pki().company)}, 1},
        {0x04, {}, 0},
        {0x40, {fp(pki().root), fp(pki().rootV1)}, 2},  // the root in "CA" and "ROOT" is listed once
        {0x10, {}, 1},                                  // "CA" holds no last-level CA here
        {0xFF,
         {fp(pki().person), fp(pki().issuingCa), fp(pki().company), fp(pki().intermediate), fp(pki().root),
          fp(pki().rootV1)},
         4},
    };
    for (const auto& c : cases) {
        si::reset();
        SetUp();
        SystemRepository repo;
        EXPECT_EQ(listed(repo, c.mask), c.expected) << int(c.mask);
        EXPECT_EQ(si::callCount("CertOpenSystemStoreW"), c.storesOpened) << int(c.mask);
    }
}

TEST_F(StoreEnumerationTest, StopOnTheFirstLeavesNothingOpen)
{
    SystemRepository repo;
    int seen = 0;
    repo.enumerateCertificates(0xFF, [&](const Certificate&) {
        ++seen;
        return Repository::Then::Stop;
    });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(si::callCount("CertOpenSystemStoreW"), 1);
    EXPECT_EQ(si::liveHandles().total(), 0);
}

TEST_F(StoreEnumerationTest, ThrowingCallbackReleasesTheStore)
{
    SystemRepository repo;
    EXPECT_THROW(repo.enumerateCertificates(0xFF, [](const Certificate&) -> Repository::Then {
        throw std::runtime_error("callback");
    }), std::runtime_error);
    EXPECT_EQ(si::liveHandles().total(), 0);
    // The repository still works afterwards, and the failed walk left no lookup behind.
    EXPECT_EQ(listed(repo, 0x01).size(), 1u);
}

TEST_F(StoreEnumerationTest, LookupInsideTheCallbackUsesTheOpenContext)
{
    SystemRepository repo;
    repo.forEachCertificate(0x01, [&](const Certificate& c) {
        const long opened = si::callCount("CertOpenSystemStoreW");
        EXPECT_EQ(repo.findByFingerprint(c.fingerprint()), c);
        EXPECT_EQ(si::callCount("CertOpenSystemStoreW"), opened);
    });
}

class StoreFindTest : public SystemRepoTest {};

TEST_F(StoreFindTest, RepeatedLookupIsAnsweredFromTheCache)
{
    si::seedStore("ROOT", bytes(pki().root.der()));
    {
        SystemRepository repo;
        std::string upper = certOf(pki().root).fingerprint();
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(repo.findByFingerprint(upper), certOf(pki().root));
        EXPECT_EQ(si::callCount("CertOpenSystemStoreW"), 4);  // "MY", "AddressBook", "CA", "ROOT"
        EXPECT_EQ(repo.findByFingerprint(upper), certOf(pki().root));
        std::unique_ptr<Repository> clone(repo.clone());
        EXPECT_EQ(clone->findByFingerprint(upper), certOf(pki().root));
        EXPECT_EQ(si::callCount("CertOpenSystemStoreW"), 4);
        // The found store and context stay open while the repository lives.
        EXPECT_EQ(si::liveHandles().stores, 1);
        EXPECT_EQ(si::liveHandles().contexts, 1);
    }
    EXPECT_EQ(si::liveHandles().total(), 0);
}

TEST_F(StoreFindTest, NotFoundRepeatsTheTextAsGiven)
{
    si::seedStore("MY", bytes(pki().person.der()));
    SystemRepository repo;
    const std::string missing = "AB CD EF 01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF 01";
    for (const std::string& text : {missing, std::string("not hex at all"), std::string("")}) {
        try {
            repo.findByFingerprint(text);
            ADD_FAILURE() << text;
        } catch (const kestro::signer::CertificateNotFoundException& e) {
            EXPECT_EQ(std::string(e.what()), "Certificate not found: Fingerprint: " + text);
        }
    }
    EXPECT_EQ(si::liveHandles().total(), 0);
}

} // namespace
