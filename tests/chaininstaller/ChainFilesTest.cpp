// Chain files: ordering, reading by ending, the chain index, file names in URLs, and validation
// against the stores.
#include "chaininstaller/ChainIndex.h"
#include "chaininstaller/ChainServer.h"
#include "chaininstaller/InstallerRepository.h"
#include "chaininstaller/detection/ChainDetection.h"
#include "tests/chaininstaller/ChainTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>

namespace {

using chain_test::Chain;
using kestro::detection::CertValidation;
using kestro::detection::ChainOrCertificate;
using kestro::signer::CertificateChain;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;

const Chain& chainA()
{
    // A function-local static, built on the first call and then shared, so every test that calls
    // chainA sees the same certificates and fingerprints.
    static const Chain chain = chain_test::makeChain("Cadeia A");
    return chain;
}

// The common names of the chain's certificates in its order.
std::vector<std::string> names(const CertificateChain& chain)
{
    std::vector<std::string> out;
    for (const auto& certificate : chain.certificates())
        out.push_back(certificate.commonName());
    return out;
}

class ChainOrderTest : public orvalis_test::TempEnvTest {};

TEST_F(ChainOrderTest, OrdersOfThreeCertificatesFromOpensslFiles)
{
    const Chain& c = chainA();
    const std::string R = "Cadeia A Raiz", I1 = "Cadeia A Intermediaria", I2 = "Cadeia A Emissora";
    // One ordering case: the order given to the PKCS#7, the common names certificates() must
    // return, and the status() expected afterwards.
    struct Case {
        std::vector<TestCert> given;
        std::vector<std::string> ordered;
        int status;
    };
    const std::vector<Case> cases = {
        {{c.issuing, c.intermediate, c.root}, {I2, I1, R}, 0},   // leaf first: kept
        {{c.root, c.issuing, c.intermediate}, {R, I2, I1}, 0},   // root, then leaf first: kept
        {{c.root, c.intermediate, c.issuing}, {I2, R, I1}, 1},   // root first: rotated, a break left
        {{c.intermediate, c.root, c.issuing}, {I2, I1, R}, 0},   // issuer found further on: swapped in
        {{c.intermediate, c.issuing, c.root}, {I2, I1, R}, 0},
    };
    for (const Case& one : cases) {
        // p7b writes its part files and made.p7b under env.root(), so each case overwrites the
        // previous case's files.
        const CertificateChain chain(chain_test::p7b(one.given, env.root()));
        EXPECT_EQ(names(chain), one.ordered);
        EXPECT_EQ(chain.status(), one.status);
    }
}

TEST_F(ChainOrderTest, SingleAndExpiredCertificates)
{
    const CertificateChain single(chain_test::p7b({chainA().root}, env.root()));
    EXPECT_EQ(single.status(), 0);
    ASSERT_EQ(single.certificates().size(), 1u);
    EXPECT_EQ(single.first().commonName(), "Cadeia A Raiz");

    // validDays(-30, -1) makes it valid from 30 days ago until yesterday, so it has already
    // expired; it is issued under chain A's issuing CA.
    const TestCert expired = CertSpec().commonName("Vencida").validDays(-30, -1).issue(chainA().issuing);
    const CertificateChain withExpired(chain_test::p7b({expired, chainA().issuing}, env.root()));
    EXPECT_EQ(withExpired.status(), 2);
    EXPECT_EQ(withExpired.first().commonName(), "Vencida");
}

TEST_F(ChainOrderTest, UnrelatedCertificatesKeepEveryOne)
{
    // Three roots of different chains: no issuer anywhere, nothing lost or repeated.
    const Chain b = chain_test::makeChain("Cadeia B");
    const Chain c = chain_test::makeChain("Cadeia C");
    // Chain B's issuing CA and root are both given, but B's intermediate, which links them, is
    // not; C's intermediate comes without C's root.
    const CertificateChain chain(chain_test::p7b({chainA().root, b.issuing, c.intermediate, b.root}, env.root()));
    auto got = names(chain);
    // The order is not checked here, only that each of the four appears exactly once.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Cadeia A Raiz", "Cadeia B Emissora", "Cadeia B Raiz",
                                             "Cadeia C Intermediaria"}));
}

// Each kind of bad input has its own exception type: runtime_error for non-PKCS#7 bytes,
// length_error for a CMS of type data, out_of_range for a PKCS#7 with no certificates.
TEST_F(ChainOrderTest, BrokenChainFilesAreErrors)
{
    // An HTML page served in place of the chain, an empty file, a PKCS#7 of type data, one with no
    // certificate.
    EXPECT_THROW(CertificateChain("<html><body>Not Found</body></html>"), std::runtime_error);
    EXPECT_THROW(CertificateChain(std::string()), std::runtime_error);
    const std::string data = env.path("data.p7");
    orvalis_test::writeFile(env.path("in.txt"), "conteudo");
    // openssl cms -data_create wraps the text file as a well-formed CMS structure of content type
    // data, not signed data.
    ASSERT_EQ(orvalis_test::runShell("openssl cms -data_create -in '" + env.path("in.txt") + "' -outform DER -out '" +
                                     data + "'").exitCode, 0);
    EXPECT_THROW(CertificateChain(orvalis_test::readFile(data)), std::length_error);
    const std::string empty = env.path("empty.p7b");
    // crl2pkcs7 -nocrl with no -certfile option writes a PKCS#7 that holds no certificates at all.
    ASSERT_EQ(orvalis_test::runShell("openssl crl2pkcs7 -nocrl -outform DER -out '" + empty + "'").exitCode, 0);
    EXPECT_THROW(CertificateChain(orvalis_test::readFile(empty)), std::out_of_range);
}

class ChainFileTest : public orvalis_test::TempEnvTest {};

TEST_F(ChainFileTest, CertificateFilesInPemDerAndBase64GiveTheSameCertificate)
{
    const TestCert& c = chainA().intermediate;
    // base64 -w0 gives the DER as a single line with no wrapping. The loops read 3 encodings under
    // 2 endings, 6 reads in all. Each must give one certificate, no chain, the same SHA-1
    // fingerprint and the given name.
    std::string base64 = orvalis_test::runShell("base64 -w0", c.der()).out;
    for (const std::string& bytes : {c.pem(), c.der(), base64}) {
        for (const wchar_t* name : {L"a.cer", L"a.crt"}) {
            const auto content = kestro::detection::readChainFile(bytes, name);
            ASSERT_TRUE(content);
            ASSERT_TRUE(content->certificate);
            EXPECT_FALSE(content->chain);
            EXPECT_EQ(content->certificate->fingerprint(), c.sha1Hex());
            EXPECT_EQ(content->fileName, name);
        }
    }
    // Under an accepted ending, unreadable content throws; under an unaccepted ending the content
    // is never judged (next test).
    EXPECT_THROW(kestro::detection::readChainFile("<html>404</html>", L"a.cer"), std::exception);
}

TEST_F(ChainFileTest, EndingsAreComparedExactly)
{
    const std::string der = chainA().root.der();
    // Wrong endings give an empty result, not an exception. The comparison is case-sensitive and
    // needs the whole ending, so a ".cer" inside the name and a bare "cer" do not count. The name
    // is narrowed one wide character at a time for the failure message.
    for (const wchar_t* name : {L"a.CER", L"a.P7B", L"a.cer.txt", L"cer", L"", L"a.pem"})
        EXPECT_FALSE(kestro::detection::readChainFile(der, name)) << std::string(name, name + wcslen(name));
    EXPECT_TRUE(kestro::detection::endsWith(L".p7b", L".p7b"));
    EXPECT_FALSE(kestro::detection::endsWith(L"p7b", L".p7b"));
}

TEST(ChainIndexTest, EntriesInDocumentOrder)
{
    // The element name does not matter: any element under Chains with a file attribute counts. The
    // comment and the text content are skipped, document order is kept, and "ç" comes back as its
    // UTF-8 bytes.
    const std::string xml = "<?xml version=\"1.0\"?>\n<Chains version=\"2\"><!-- comentário -->"
                            "<Chain file=\"a.p7b\"/><Outro file=\"b.cer\">texto</Outro><x file=\"ç.crt\"></x></Chains>";
    EXPECT_EQ(kestro::detection::readChainIndex(xml), (std::vector<std::string>{"a.p7b", "b.cer", "ç.crt"}));
    // A root with no entries is an empty list, not an error.
    EXPECT_TRUE(kestro::detection::readChainIndex("<Chains/>").empty());
}

TEST(ChainIndexTest, BrokenIndexesAreErrors)
{
    // Broken cases: no input, no XML, a wrong root name, an entry without a file attribute, an
    // unclosed element, and 100000 stray '<' characters.
    const std::vector<std::string> broken = {
        "", "not xml", "<Outros><Chain file=\"a.p7b\"/></Outros>", "<Chains><Chain name=\"a.p7b\"/></Chains>",
        "<Chains><Chain file=\"a.p7b\"></Chains>",
        "<Chains>" + std::string(100000, '<') + "</Chains>",
    };
    for (const std::string& xml : broken)
        EXPECT_THROW(kestro::detection::readChainIndex(xml), std::exception) << xml.substr(0, 60);

    // Deep nesting is refused before the reader descends into it.
    std::string deep;
    // 100000 unclosed levels. The exact message is checked, so the depth check must fire rather
    // than a general parse failure.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    try {
        kestro::detection::readChainIndex("<Chains>" + deep);
        ADD_FAILURE() << "deep nesting accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Chain index nested too deeply");
    }
    // 60 levels, each with a '>' inside a quoted attribute value, must pass. The depth count is
    // therefore not thrown off by quoted '>' characters, and 60 levels under the root stay within
    // the limit.
    std::string fine = "<Chains>";
    for (int i = 0; i < 60; ++i)
        fine += "<a x='>'>";
    for (int i = 0; i < 60; ++i)
        fine += "</a>";
    EXPECT_NO_THROW(kestro::detection::parseChainIndex(fine + "</Chains>"));
}

TEST(ChainFileNameTest, NamesArePercentEncodedAndEscapesRefused)
{
    // Letters, digits, '-', '.' and '/' stay as they are. A space becomes %20, "ç" and "ã" are
    // encoded byte by byte from UTF-8, and '?', '#' and '%' are encoded. "..a.p7b" is allowed
    // because ".." is only part of a segment there.
    const std::map<std::string, std::string> encoded = {
        {"ac-raiz.p7b", "ac-raiz.p7b"},
        {"AC Raiz v2.p7b", "AC%20Raiz%20v2.p7b"},
        {"cadeias/ação.cer", "cadeias/a%C3%A7%C3%A3o.cer"},
        {"a?b#c%d.crt", "a%3Fb%23c%25d.crt"},
        {"..a.p7b", "..a.p7b"},
    };
    for (const auto& one : encoded)
        EXPECT_EQ(kestro::detection::encodeChainFileName(one.first), one.second);
    // Refused: an empty name, an absolute path, a ".." segment anywhere, a bare "..", a backslash,
    // a control character and a byte that is not valid UTF-8.
    for (const char* name : {"", "/etc/x.cer", "../x.cer", "a/../../x.cer", "..", "a\\b.cer",
                                    "a\nb.cer", "\xff.cer"})
        EXPECT_THROW(kestro::detection::encodeChainFileName(name), std::runtime_error) << name;
}

class ChainServerTest : public orvalis_test::TempEnvTest {};

TEST_F(ChainServerTest, ServerComesFromTheSetting)
{
    // Checked before the settings file exists, so this is the default host.
    EXPECT_EQ(kestro::detection::chainIndexUrl(), L"https://localhost/PelvaFiles/certificados/Chains.xml");
    orvalis_test::runShell("mkdir -p '" + env.path("config/Orvaliser") + "'");
    const std::string settings = env.path("config/Orvaliser/chain-installer");
    // The settings file lives under the environment's config/Orvaliser. The '#' line is skipped,
    // and the server value replaces the host and port but keeps the fixed path.
    orvalis_test::writeFile(settings, "# servidor\nserver=cadeias.example:8443\n");
    EXPECT_EQ(kestro::detection::chainFileUrl("a b.p7b"), L"https://cadeias.example:8443/PelvaFiles/certificados/a%20b.p7b");
    // Each bad value is written over the whole file: user information, a path, a port above 65535,
    // an empty value and an empty port. Each makes chainBaseUrl throw.
    for (const char* bad : {"server=user@host", "server=host/x", "server=host:99999", "server=", "server=host:"}) {
        orvalis_test::writeFile(settings, std::string(bad) + "\n");
        EXPECT_THROW(kestro::detection::chainBaseUrl(), std::runtime_error) << bad;
    }
}

class ValidationTest : public orvalis_test::TempEnvTest {
protected:
    CertValidation validate(const std::vector<TestCert>& order)
    {
        // The content is dereferenced without a check; this relies on the ".p7b" ending always
        // giving a result.
        const auto content = kestro::detection::readChainFile(chain_test::p7b(order, env.root()), L"c.p7b");
        return kestro::detection::validateChainOrCertificate(*content, repository);
    }
    kestro::detection::InstallerRepository repository;
};

TEST_F(ValidationTest, OneCertificate)
{
    const Chain& c = chainA();
    // Nothing has been added to any store yet, so the certificate is not found.
    EXPECT_EQ(kestro::detection::validateAgainstSystemStore(kestro::signer::Certificate(c.issuing.pem()), repository).status,
              CertValidation::kNotFound);
    chain_test::addToStore("CA", c.issuing);
    chain_test::addToStore("CA", c.intermediate);
    // In a store, but its root is not: partial chain.
    EXPECT_EQ(kestro::detection::validateAgainstSystemStore(kestro::signer::Certificate(c.issuing.pem()), repository).status,
              CertValidation::kIncomplete);
    // Once the root is in ROOT, the same certificate goes from incomplete to trusted.
    chain_test::addToStore("ROOT", c.root);
    EXPECT_EQ(kestro::detection::validateAgainstSystemStore(kestro::signer::Certificate(c.issuing.pem()), repository).status,
              CertValidation::kTrusted);
}

TEST_F(ValidationTest, ChainIsTrustedOnlyWhenEveryCertificateIs)
{
    const Chain& c = chainA();
    // The root first and already trusted, its intermediates in no store: not installed.
    chain_test::addToStore("ROOT", c.root);
    // Even with the root trusted, the chain is not found while its intermediates are missing from
    // the stores.
    EXPECT_EQ(validate({c.root, c.intermediate, c.issuing}).status, CertValidation::kNotFound);
    chain_test::addToStore("CA", c.intermediate);
    EXPECT_EQ(validate({c.issuing, c.intermediate, c.root}).status, CertValidation::kNotFound);
    chain_test::addToStore("CA", c.issuing);
    // The same verdict comes from both orders of the file, so the order of certificates in the
    // PKCS#7 does not change the result.
    EXPECT_EQ(validate({c.issuing, c.intermediate, c.root}).status, CertValidation::kTrusted);
    EXPECT_EQ(validate({c.root, c.intermediate, c.issuing}).status, CertValidation::kTrusted);
}

TEST_F(ValidationTest, ChainWithoutItsRootInTheStoresIsIncomplete)
{
    const Chain& c = chainA();
    chain_test::addToStore("CA", c.intermediate);
    chain_test::addToStore("CA", c.issuing);
    // The file omits the root and ROOT does not hold it, so the chain can only be incomplete, even
    // with both CAs stored.
    EXPECT_EQ(validate({c.issuing, c.intermediate}).status, CertValidation::kIncomplete);
}

TEST_F(ValidationTest, InstallerRepositoryMakesNoKeyPairs)
{
    try {
        repository.generateKeyPair(L"container", 2048);
        ADD_FAILURE() << "a key pair was made";
    } catch (const std::runtime_error& e) {
        // The whole message text is compared, so changing its wording breaks this test.
        EXPECT_STREQ(e.what(), "(WINDOWS - SystemRepository::rawSignDigest) unsupported for the rest of our lives");
    }
}

} // namespace
