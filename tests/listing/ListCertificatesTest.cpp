// listCertificates through the built host: framed requests, answers checked byte for byte against
// what the openssl tool reads from the same certificates.
#include "platform/StandInHooks.h"
#include "signer/ArchiveRepository.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/OrvalisRepository.h"
#include "tests/host/HostRun.h"
#include "tests/listing/ListingSupport.h"
#include "tests/support/JsonAnswer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>

#include <sys/stat.h>

#include <map>
#include <sstream>

namespace {

using namespace listing_test;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;
namespace icp = orvalis_test::icp;
namespace si = kplatform::standin;

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

std::vector<unsigned char> derOf(const TestCert& c)
{
    const std::string der = c.der();
    return std::vector<unsigned char>(der.begin(), der.end());
}

const Holder kPersonHolder{icp::kBirthDate, icp::kCpf, icp::kNis, icp::kRg, "DETR", "RJ", 1};
// The responsible person of the company: "SSPSP " is the body SSP and the state SP, padded.
const Holder kCompanyHolder{"20021975", "98765432100", "12345678901", "000000098765432", "SSP", "SP", 2};
const Holder kNoHolder{};

class ListCertificatesTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { si::reset(); }
    void TearDown() override { si::reset(); }

    // root in "ROOT", the two CAs below it in "CA": every end entity of the standard set chains.
    void seedAuthorities()
    {
        si::seedStore("ROOT", derOf(pki().root));
        si::seedStore("CA", derOf(pki().intermediate));
        si::seedStore("CA", derOf(pki().issuingCa));
    }

    OpensslView view(const TestCert& c) { return opensslView(c, env.root()); }

    // The issuer names along the certificate and its issuers up to the root, as openssl reads them.
    std::vector<std::string> chainNames(const TestCert& c)
    {
        std::vector<std::string> names{view(c).issuerName};
        for (const TestCert& issuer : c.issuers())
            names.push_back(view(issuer).issuerName);
        return names;
    }

    Json::Value fullObject(const TestCert& c, const Holder& holder, int type)
    {
        return expectedObject(view(c), chainNames(c), holder, type);
    }

    static std::map<std::string, Json::Value> byFingerprint(const Json::Value& list)
    {
        std::map<std::string, Json::Value> out;
        for (const Json::Value& object : list)
            out[object["fingerprint"].asString()] = object;
        return out;
    }
};

Json::Value resultOf(const std::vector<Json::Value>& objects)
{
    Json::Value answer(Json::objectValue);
    answer["result"] = Json::Value(Json::nullValue);
    for (const Json::Value& object : objects)
        answer["result"].append(object);
    return answer;
}

Json::Value errorOf(const std::string& text)
{
    Json::Value answer(Json::objectValue);
    answer["error"] = text;
    return answer;
}

TEST_F(ListCertificatesTest, PersonalStoreListsEndEntitiesWithChainsUsagesAndHolderData)
{
    seedAuthorities();
    const TestCert noUsage = CertSpec().commonName("SEM USO DE CHAVE").keyUsage("").issue(pki().issuingCa);
    si::seedStore("MY", derOf(pki().person));
    si::seedStore("MY", derOf(pki().issuingCa));   // a CA in "MY" is not listed
    si::seedStore("MY", derOf(pki().personPrintable));
    si::seedStore("MY", derOf(pki().company));
    si::seedStore("MY", derOf(noUsage));

    const std::string expected = framedAnswer(resultOf({
        fullObject(pki().person, kPersonHolder, 3),
        fullObject(pki().personPrintable, kPersonHolder, 1),
        fullObject(pki().company, kCompanyHolder, 3),
        fullObject(noUsage, kNoHolder, 0),
    }));
    const std::string answer = hostAnswer(listRequest("CAPI"));
    EXPECT_EQ(expected, answer);

    // The fixed points, spelled out.
    const Json::Value list = parsedAnswer(answer)["result"];
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ("256", list[1]["serialNumber"].asString());
    EXPECT_EQ("fulano@example.com", list[0]["Email"].asString());
    EXPECT_FALSE(list[3].isMember("Keyusage"));
    EXPECT_EQ(4u, list[0]["Chain"].size());   // issuing CA, intermediate, root, root
    for (const Json::Value& object : list) {
        EXPECT_EQ(object["issuedTo"], object["Alias"]);
        EXPECT_EQ(object["issuedBy"], object["EmitidoPor"]);
    }

    // No "repository", or the empty kind: the same stores, the same bytes.
    EXPECT_EQ(expected, hostAnswer(listRequest("", "", false)));
    EXPECT_EQ(expected, hostAnswer(listRequest("")));
}

TEST_F(ListCertificatesTest, ChainStopsWhereTheStoresEnd)
{
    // Only the issuing CA is known: the chain engine's partial chain is the certificate alone.
    si::seedStore("CA", derOf(pki().issuingCa));
    si::seedStore("MY", derOf(pki().person));
    const Json::Value list = parsedAnswer(hostAnswer(listRequest("CAPI")))["result"];
    ASSERT_EQ(1u, list.size());
    Json::Value chain(Json::arrayValue);
    chain.append(view(pki().person).issuerName);
    chain.append(view(pki().issuingCa).issuerName);
    EXPECT_EQ(chain, list[0]["Chain"]);
}

TEST_F(ListCertificatesTest, HolderFieldsOfZerosAreEmptyAndOthersKeepTheirDigits)
{
    // NIS and RG issuer filled with zeros (not given), RG with leading zeros.
    const std::string data = std::string("01021990") + "11122233396" + "00000000000" + "000000000012345" + "000000";
    const TestCert zeros = CertSpec()
                               .commonName("SEM NIS:11122233396")
                               .otherName(icp::kPerson, data, orvalis_test::StringKind::Printable)
                               .issue(pki().issuingCa);
    si::seedStore("MY", derOf(zeros));
    si::seedStore("MY", derOf(pki().personUtf8));   // holder data as UTF8String: not ICP-Brasil data

    const Json::Value list = parsedAnswer(hostAnswer(listRequest("CAPI")))["result"];
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("01021990", list[0]["DataNascimento"].asString());
    EXPECT_EQ("11122233396", list[0]["CPF"].asString());
    EXPECT_EQ("", list[0]["PIS"].asString());
    EXPECT_EQ("000000000012345", list[0]["RG"].asString());
    EXPECT_EQ("", list[0]["OrgaoExpedidor"].asString());
    EXPECT_EQ("", list[0]["UF"].asString());
    EXPECT_TRUE(list[0]["IsICP"].asBool());
    EXPECT_EQ(1, list[0]["TipoCertificado"].asInt());

    EXPECT_FALSE(list[1]["IsICP"].asBool());
    EXPECT_EQ(0, list[1]["TipoCertificado"].asInt());
    for (const char* key : {"DataNascimento", "CPF", "PIS", "RG", "OrgaoExpedidor", "UF"})
        EXPECT_EQ(Json::Value(""), list[1][key]) << key;
}

TEST_F(ListCertificatesTest, RgIssuerSplitsAtWholeCharacters)
{
    // "SSPÇA" fills the six bytes of the field: the state is the last two characters, never half of one.
    const std::string data = std::string("01021990") + "11122233396" + "00000000000" + "000000000012345" +
                             "SSP\xC3\x87" "A";
    const TestCert accented = CertSpec()
                                  .commonName("ORGAO ACENTUADO:11122233396")
                                  .otherName(icp::kPerson, data, orvalis_test::StringKind::OctetString)
                                  .issue(pki().issuingCa);
    si::seedStore("MY", derOf(accented));

    const std::string answer = hostAnswer(listRequest("CAPI"));
    EXPECT_NE(std::string::npos, answer.find("\"OrgaoExpedidor\":\"SSP\",")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\"UF\":\"\xC3\x87" "A\",")) << answer;
}

TEST_F(ListCertificatesTest, OneCertificateWithoutCommonNameFailsTheWholeList)
{
    seedAuthorities();
    si::seedStore("MY", derOf(pki().person));
    si::seedStore("MY", derOf(pki().noCn));
    EXPECT_EQ(framedAnswer(errorOf("Name Entry Not Found")), hostAnswer(listRequest("CAPI")));
}

// A FIFO named like a certificate file is skipped, never waited on (a host that waits is killed after a
// minute, failing the test instead of hanging it).
TEST_F(ListCertificatesTest, AFifoInThePersonalStoreIsSkipped)
{
    seedAuthorities();
    si::seedStore("MY", derOf(pki().person));
    const std::string fifo = si::rootFolder() + "/SystemCertificates/MY/00000002.der";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const orvalis_test::ProcessResult result =
        orvalis_test::runProcess({"timeout", "--signal=KILL", "60", ORVALIS_HOST_BIN,
                                  "chrome-extension://orvaliserextensionid/"},
                                 host_test::frame(listRequest("CAPI")));
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(framedAnswer(resultOf({fullObject(pki().person, kPersonHolder, 3)})), result.out);
}

// The other files of the stand-in are never waited on either: a FIFO at the store index, at the personal
// store's properties or at a certificate's key container gets the answer of a missing or damaged file (a
// host that waits is killed after a few seconds).
TEST_F(ListCertificatesTest, AFifoAtAStoreOrKeyFileIsNotWaitedOn)
{
    si::SeedKey key;
    key.kind = si::KeyKind::CryptoApi;
    key.container = "pessoa";
    const std::string pkcs8 = pki().person.keyDer();
    key.pkcs8.assign(pkcs8.begin(), pkcs8.end());
    const std::string stores = si::rootFolder() + "/SystemCertificates/";
    Json::Value hasKeyRequest(Json::objectValue);
    hasKeyRequest["action"] = "hasPrivateKey";
    hasKeyRequest["fingerprint"] = view(pki().person).fingerprint;
    const std::string hasKey = orvalis_test::compact(hasKeyRequest);
    Json::Value keyFound(Json::objectValue);
    keyFound["result"] = true;
    Json::Value noKey(Json::objectValue);
    noKey["result"] = false;
    const Json::Value listed = resultOf({fullObject(pki().person, kPersonHolder, 3)});
    const struct {
        std::string file;
        std::string request;
        Json::Value answer;         // with the file in place
        Json::Value answerToFifo;
    } cases[] = {
        {stores + "MY/index", hasKey, keyFound, keyFound},
        {stores + "MY/properties", listRequest("CAPI"), listed, listed},
        {stores + "MY/properties", hasKey, keyFound, noKey},   // the key link is lost with the file
        {si::keyFile(key.kind, key.container), hasKey, keyFound, noKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.request);
        si::reset();
        seedAuthorities();
        si::seedStore("MY", derOf(pki().person), "", key);
        ASSERT_EQ(framedAnswer(c.answer), hostAnswer(c.request));  // a lookup also writes the index

        boost::filesystem::remove(c.file);
        ASSERT_EQ(0, ::mkfifo(c.file.c_str(), 0600));
        const orvalis_test::ProcessResult result =
            orvalis_test::runProcess({"timeout", "--signal=KILL", "5", ORVALIS_HOST_BIN,
                                      "chrome-extension://orvaliserextensionid/"},
                                     host_test::frame(c.request));
        EXPECT_EQ(0, result.exitCode) << result.err;
        EXPECT_EQ(framedAnswer(c.answerToFifo), result.out);
    }
}

TEST_F(ListCertificatesTest, EmptyRepositoriesAnswerNull)
{
    const std::string null = host_test::frame("{\"result\":null}\n");
    EXPECT_EQ(null, hostAnswer(listRequest("CAPI")));
    EXPECT_EQ(null, hostAnswer(listRequest("", "", false)));
    si::seedStore("MY", derOf(pki().issuingCa));   // authorities only: nothing to list
    EXPECT_EQ(null, hostAnswer(listRequest("CAPI")));
    EXPECT_EQ(null, hostAnswer(listRequest("REPO")));
}

TEST_F(ListCertificatesTest, KindsTheFactoryRefuses)
{
    const std::string invalidProvider = "Invalid argument in PCKS11 provider";
    const struct {
        std::string kind, provider, error;
    } cases[] = {
        {"capi", "", "std::exception"},            // kinds are compared exactly
        {"pkcs11", "/usr/lib/softhsm/libsofthsm2.so", "std::exception"},
        {"VAULT", "", "std::exception"},
        {"PKCS11", "", invalidProvider},
        {"HARDWARE", "", invalidProvider},
        {"PKCS11", "/" + std::string(255, 'm'), invalidProvider},   // 256 characters: refused, never cut
        {"PKCS11", "/" + std::string(254, 'm'), "Module not loaded"},   // 255 characters: goes to the loader
        {"PKCS11", "/" + std::string(254, 'm') + "\xC3\xA7", invalidProvider},   // 256 characters in 257 bytes
        {"PKCS11", "/" + std::string(253, 'm') + "\xC3\xA7", "Module not loaded"},
        {"HARDWARE", "/tmp/not-a-registered-module.so", "Module not loaded"},
        {"SOFTWARE", "",
         "Error while searching certificates at repository: PKCS#12's Content is empty or user was not logged in"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framedAnswer(errorOf(c.error)), hostAnswer(listRequest(c.kind, c.provider)))
            << c.kind << " " << c.provider;
}

TEST_F(ListCertificatesTest, UnregisteredCopyOfARealModuleIsNotLoaded)
{
    const std::string module = "/usr/lib/softhsm/libsofthsm2.so";
    ASSERT_TRUE(orvalis_test::installed(module, "libsofthsm2"));
    const std::string copy = env.path("libsofthsm2-copy.so");
    boost::filesystem::copy_file(module, copy);
    EXPECT_EQ(framedAnswer(errorOf("Module not loaded")), hostAnswer(listRequest("PKCS11", copy)));
}

class TokenListingTest : public ListCertificatesTest {
protected:
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

    void SetUp() override
    {
        ListCertificatesTest::SetUp();
        ASSERT_TRUE(orvalis_test::installed("softhsm2-util", "softhsm2"));
        ASSERT_TRUE(orvalis_test::installed("pkcs11-tool", "opensc"));
        ASSERT_TRUE(orvalis_test::installed(kModule, "libsofthsm2"));
        boost::filesystem::create_directories(env.softhsmTokens());
        const auto init = orvalis_test::runShell("softhsm2-util --init-token --free --label listagem --so-pin 0000 --pin 1234");
        ASSERT_EQ(0, init.exitCode) << init.err;
    }

    void writeToToken(const TestCert& c, const std::string& id)
    {
        const std::string file = env.path("token-" + id + ".der");
        orvalis_test::writeFile(file, c.der());
        const auto r = orvalis_test::runShell(std::string("pkcs11-tool --module ") + kModule +
                                              " --login --pin 1234 --write-object '" + file +
                                              "' --type cert --id " + id + " --label cert" + id);
        ASSERT_EQ(0, r.exitCode) << r.err << r.out;
    }
};

TEST_F(TokenListingTest, CertificatesNoStoreHoldsAreListedWithChainsFromTheStores)
{
    seedAuthorities();
    writeToToken(pki().person, "01");
    writeToToken(pki().company, "02");
    writeToToken(pki().issuingCa, "03");       // a CA on the token is not listed
    writeToToken(pki().untrustedLeaf, "04");   // its issuer is in no store
    ASSERT_TRUE(si::storeContents("MY").empty());

    for (const std::string kind : {"PKCS11", "HARDWARE"}) {
        const std::string answer = hostAnswer(listRequest(kind, kModule));
        const Json::Value parsed = parsedAnswer(answer);
        ASSERT_TRUE(parsed["result"].isArray()) << answer;
        const auto listed = byFingerprint(parsed["result"]);
        ASSERT_EQ(3u, listed.size()) << answer;

        const std::vector<std::pair<TestCert, Json::Value>> expected = {
            {pki().person, fullObject(pki().person, kPersonHolder, 3)},
            {pki().company, fullObject(pki().company, kCompanyHolder, 3)},
            {pki().untrustedLeaf,
             expectedObject(view(pki().untrustedLeaf), {view(pki().untrustedLeaf).issuerName}, kNoHolder, 0)},
        };
        for (const auto& e : expected) {
            const std::string fingerprint = view(e.first).fingerprint;
            ASSERT_TRUE(listed.count(fingerprint)) << fingerprint;
            EXPECT_EQ(e.second, listed.at(fingerprint)) << kind << " " << view(e.first).commonName;
        }
    }
    // Listing did not copy anything into the stores.
    EXPECT_TRUE(si::storeContents("MY").empty());
}

TEST_F(TokenListingTest, IssuersInEveryStoreChainTokenCertificates)
{
    // Authorities kept in "MY" and "AddressBook" chain as well as those in "CA".
    si::seedStore("ROOT", derOf(pki().root));
    si::seedStore("AddressBook", derOf(pki().intermediate));
    si::seedStore("MY", derOf(pki().issuingCa));
    writeToToken(pki().person, "01");

    const std::string expected = framedAnswer(resultOf({fullObject(pki().person, kPersonHolder, 3)}));
    EXPECT_EQ(expected, hostAnswer(listRequest("PKCS11", kModule)));

    // The same certificate held by the personal store gets the same chain.
    si::seedStore("MY", derOf(pki().person));
    EXPECT_EQ(expected, hostAnswer(listRequest("CAPI")));
}

// As the stores and the vault do, a token without end entities (empty, or authorities only) answers null.
TEST_F(TokenListingTest, TokenWithoutEndEntitiesAnswersNull)
{
    const std::string null = host_test::frame("{\"result\":null}\n");
    for (const std::string kind : {"PKCS11", "HARDWARE"})
        EXPECT_EQ(null, hostAnswer(listRequest(kind, kModule))) << kind;
    writeToToken(pki().issuingCa, "03");
    for (const std::string kind : {"PKCS11", "HARDWARE"})
        EXPECT_EQ(null, hostAnswer(listRequest(kind, kModule))) << kind;
}

// The store folders' index: a token listing beside many personal certificates opens none of them
// (strace counts the host's opens), and answers byte for byte as a whole reading of the stores does,
// also when the index is damaged or the stores changed without it.
class TokenListingIndexTest : public TokenListingTest {
protected:
    static constexpr int kUnrelated = 40;

    void SetUp() override
    {
        TokenListingTest::SetUp();
        ASSERT_TRUE(orvalis_test::installed("strace", "strace"));
        const orvalis_test::TestKey key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::EcP256, "listing-index");
        si::seedStore("ROOT", derOf(pki().root));
        si::seedStore("CA", derOf(pki().intermediate));
        for (int i = 0; i < kUnrelated; ++i)
            si::seedStore("MY", derOf(CertSpec().commonName("Titular " + std::to_string(i)).key(key)
                                          .serialHex(std::to_string(10 + i)).issue(pki().issuingCa)));
        si::seedStore("MY", derOf(pki().issuingCa));
        writeToToken(pki().person, "01");
        writeToToken(pki().company, "02");
    }

    static std::string folder(const std::string& store)
    {
        return si::rootFolder() + "/SystemCertificates/" + store + "/";
    }

    // The answer, and how many certificate files of "MY" the host opened for it.
    std::pair<std::string, int> tracedListing()
    {
        const std::string trace = env.path("openat.trace");
        // LeakSanitizer cannot run under ptrace; the other tests of the host check its leaks.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const auto r = orvalis_test::runProcess({"strace", "-f", "-qq", "-e", "trace=openat", "-o", trace,
                                                 ORVALIS_HOST_BIN, "chrome-extension://orvaliserextensionid/"},
                                                host_test::frame(listRequest("PKCS11", kModule)),
                                                {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        int opened = 0;
        std::istringstream lines(orvalis_test::readFile(trace));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(folder("MY"));
            if (at != std::string::npos && line.find(".der\"", at) != std::string::npos)
                ++opened;
        }
        return {r.out, opened};
    }

    // The answer of a whole reading of the stores: every index removed first.
    std::string wholeReadingAnswer()
    {
        for (const char* store : {"MY", "AddressBook", "CA", "ROOT"})
            boost::filesystem::remove(folder(store) + "index");
        return hostAnswer(listRequest("PKCS11", kModule));
    }
};

TEST_F(TokenListingIndexTest, TokenListingsOpenOnlyCandidateIssuersAndAnswerAsAWholeReading)
{
    const std::string reference = hostAnswer(listRequest("PKCS11", kModule));  // no index yet
    const Json::Value parsed = parsedAnswer(reference);
    ASSERT_TRUE(parsed["result"].isArray()) << reference;
    const auto listed = byFingerprint(parsed["result"]);
    ASSERT_EQ(2u, listed.size()) << reference;
    EXPECT_EQ(fullObject(pki().person, kPersonHolder, 3), listed.at(view(pki().person).fingerprint));
    EXPECT_EQ(fullObject(pki().company, kCompanyHolder, 3), listed.at(view(pki().company).fingerprint));
    ASSERT_TRUE(boost::filesystem::exists(folder("MY") + "index"));

    // With the index: the same bytes, and of the personal store only the issuing CA's file is opened.
    auto traced = tracedListing();
    EXPECT_EQ(reference, traced.first);
    EXPECT_EQ(1, traced.second);

    // A damaged index is ignored and written again.
    orvalis_test::writeFile(folder("MY") + "index", "orvaliser store index 1\n00000001.der\tdamaged\n");
    traced = tracedListing();
    EXPECT_EQ(reference, traced.first);
    EXPECT_GE(traced.second, kUnrelated);
    EXPECT_EQ(1, tracedListing().second);

    // The issuing CA taken out of "MY" by hand: a one-name chain, as a whole reading gives it.
    boost::filesystem::remove(folder("MY") + "000000" + std::to_string(kUnrelated + 1) + ".der");
    const std::string withoutIssuer = hostAnswer(listRequest("PKCS11", kModule));
    EXPECT_NE(reference, withoutIssuer);
    EXPECT_EQ(wholeReadingAnswer(), withoutIssuer);

    // Another process (this test) puts it into "AddressBook" between two requests, without the index.
    hostAnswer(listRequest("PKCS11", kModule));  // the indexes current again
    si::seedStore("AddressBook", derOf(pki().issuingCa));
    traced = tracedListing();
    EXPECT_EQ(reference, traced.first);
    EXPECT_EQ(0, traced.second);
    EXPECT_EQ(wholeReadingAnswer(), reference);
}

TEST_F(ListCertificatesTest, VaultEntriesAreListedWithoutChain)
{
    seedAuthorities();
    kestro::signer::initOpenSslOnce();
    {
        kestro::signer::ext::OrvalisRepository vault;
        for (const TestCert& c : {pki().person, pki().company}) {
            std::istringstream in(c.pkcs12("p12", orvalis_test::P12Style::Modern, true));
            kestro::signer::ArchiveRepository archive(in, L"");
            archive.login(L"p12");
            vault.addPkcs12Entry(archive, L"senha da entrada", 1);
        }
    }
    const Json::Value parsed = parsedAnswer(hostAnswer(listRequest("REPO")));
    ASSERT_TRUE(parsed["result"].isArray());
    const auto listed = byFingerprint(parsed["result"]);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(expectedObject(view(pki().person), {}, kPersonHolder, 3), listed.at(view(pki().person).fingerprint));
    EXPECT_EQ(expectedObject(view(pki().company), {}, kCompanyHolder, 3), listed.at(view(pki().company).fingerprint));
    for (const auto& entry : listed)
        EXPECT_FALSE(entry.second.isMember("Chain"));
}

} // namespace
