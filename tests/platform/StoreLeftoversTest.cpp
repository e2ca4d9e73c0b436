// What a writer killed in a store folder left there goes with the next change of that store; nothing
// else in the folder is touched.
#include "tests/platform/StandInFixture.h"

#include <dirent.h>

#include <memory>
#include <set>

using namespace standin_test;
namespace si = kplatform::standin;

namespace {

class StoreLeftoversTest : public StandInTest {};

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    return names;
}

TEST_F(StoreLeftoversTest, AChangeOfAStoreRemovesTheTemporaryFilesAKilledWriterLeftThere)
{
    const auto& pki = orvalis_test::standardPki();
    si::seedStore("MY", bytes(pki.person.der()));
    si::seedStore("CA", bytes(pki.issuingCa.der()));
    const std::string my = si::rootFolder() + "/SystemCertificates/MY";
    const std::string ca = si::rootFolder() + "/SystemCertificates/CA";
    for (const std::string& folder : {my, ca})
        orvalis_test::writeFile(folder + "/.tmp-Kx81mQ0aZ7pW", "half a certificate");
    orvalis_test::writeFile(my + "/00000009.der.tmp-abc", "another program's file");
    const std::set<std::string> caBefore = namesIn(ca);

    HCERTSTORE store = openStore(L"MY");
    const std::string der = pki.company.der();
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, nullptr));
    EXPECT_EQ(enumerate(store), (std::vector<Bytes>{bytes(pki.person.der()), bytes(pki.company.der())}));
    EXPECT_TRUE(CertCloseStore(store, 0));

    const std::set<std::string> myAfter = namesIn(my);
    EXPECT_EQ(myAfter.count(".tmp-Kx81mQ0aZ7pW"), 0u);
    EXPECT_EQ(myAfter.count("00000009.der.tmp-abc"), 1u);
    EXPECT_EQ(namesIn(ca), caBefore) << "a store that did not change is left alone";
}

} // namespace
