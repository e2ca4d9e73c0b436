// setloglevel, check, hasPrivateKey and listPKCS11 through the built host.
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "tests/lookup/LookupSupport.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <map>

namespace {

using namespace lookup_test;
using orvalis_test::TestCert;
namespace si = kplatform::standin;

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

std::vector<unsigned char> bytesOf(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

Json::Value action(const std::string& name)
{
    Json::Value request(Json::objectValue);
    request["action"] = name;
    return request;
}

class SmallActionsTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { si::reset(); }
    void TearDown() override { si::reset(); }
};

TEST_F(SmallActionsTest, SetLogLevelAcceptsAnyLevelTextAndCheckAlwaysAnswersTrue)
{
    const std::string accepted = resultAnswer(true);
    for (const Json::Value& level : {Json::Value("2"), Json::Value("9"), Json::Value("-1"), Json::Value("abc"),
                                    Json::Value(2), Json::Value(" ")}) {
        Json::Value request = action("setloglevel");
        request["level"] = level;
        EXPECT_EQ(accepted, answerTo(request)) << level.toStyledString();
    }
    const std::string missing = errorAnswer(" Trasação setloglevel - Parâmetro(level) é obrigatório");
    EXPECT_EQ(missing, answerTo(action("setloglevel")));
    Json::Value empty = action("setloglevel");
    empty["level"] = "";
    EXPECT_EQ(missing, answerTo(empty));

    EXPECT_EQ(accepted, answerTo(action("check")));
    Json::Value extra = action("check");
    extra["level"] = "";
    extra["pkcs11List"] = Json::Value(Json::arrayValue);
    extra["fingerprint"] = Json::Value(Json::objectValue);
    EXPECT_EQ(accepted, answerTo(extra));
}

// hasPrivateKey with a fingerprint text.
std::string hasPrivateKey(const std::string& fingerprint)
{
    Json::Value request = action("hasPrivateKey");
    request["fingerprint"] = fingerprint;
    return answerTo(request);
}

std::string upperWithColons(const std::string& pairs)
{
    std::string out;
    for (char c : pairs)
        out += c == ' ' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

TEST_F(SmallActionsTest, HasPrivateKeyLooksTheNormalisedFingerprintUpInTheStores)
{
    si::SeedKey cryptoApiKey;
    cryptoApiKey.kind = si::KeyKind::CryptoApi;
    cryptoApiKey.container = "pessoa";
    cryptoApiKey.pkcs8 = bytesOf(pki().person.keyDer());
    si::seedStore("MY", bytesOf(pki().person.der()), "", cryptoApiKey);
    si::SeedKey cngKey;
    cngKey.kind = si::KeyKind::Cng;
    cngKey.container = "empresa";
    cngKey.pkcs8 = bytesOf(pki().company.keyDer());
    si::seedStore("MY", bytesOf(pki().company.der()), "", cngKey);
    si::SeedKey linkOnly = cryptoApiKey;
    linkOnly.container = "sem chave";
    linkOnly.pkcs8.clear();
    si::seedStore("MY", bytesOf(pki().personPrintable.der()), "", linkOnly);
    si::seedStore("AddressBook", bytesOf(pki().accented.der()));

    const std::string person = pki().person.sha1Hex();   // "ab cd ..."
    std::string plainUpper = upperWithColons(person);
    plainUpper.erase(std::remove(plainUpper.begin(), plainUpper.end(), ':'), plainUpper.end());
    for (const std::string& text : {person, upperWithColons(person), plainUpper})
        EXPECT_EQ(resultAnswer(true), hasPrivateKey(text)) << text;
    EXPECT_EQ(resultAnswer(true), hasPrivateKey(upperWithColons(pki().company.sha1Hex())));

    EXPECT_EQ(resultAnswer(false), hasPrivateKey(pki().personPrintable.sha1Hex()));   // link without a key
    EXPECT_EQ(resultAnswer(false), hasPrivateKey(upperWithColons(pki().accented.sha1Hex())));

    // In no store: the not-found text carries the normalised fingerprint.
    EXPECT_EQ(errorAnswer("Certificate not found: Fingerprint: " + pki().root.sha1Hex()),
              hasPrivateKey(upperWithColons(pki().root.sha1Hex())));

    const std::string missing = errorAnswer(" Trasação hasPrivateKey - Parâmetro(fingerprint) é obrigatório");
    EXPECT_EQ(missing, answerTo(action("hasPrivateKey")));
    EXPECT_EQ(missing, hasPrivateKey(""));
}

Json::Value module(const std::string& description, const std::string& path, const std::string& os)
{
    Json::Value entry(Json::objectValue);
    entry["description"] = description;
    entry["path"] = path;
    entry["os"] = os;
    return entry;
}

std::string listPkcs11(const Json::Value& list, const std::map<std::string, std::string>& extraEnv = {})
{
    Json::Value request = action("listPKCS11");
    request["pkcs11List"] = list;
    return answerTo(request, extraEnv);
}

Json::Value arrayOf(const std::vector<Json::Value>& entries)
{
    Json::Value list(Json::arrayValue);
    for (const Json::Value& entry : entries)
        list.append(entry);
    return list;
}

TEST_F(SmallActionsTest, ListPkcs11AnswersTheEntriesWhosePathExists)
{
    const std::string library = env.path("libtoken-teste.so");
    orvalis_test::writeFile(library, "not really a library");
    const std::string folder = env.path("um diretório");
    boost::filesystem::create_directories(folder);

    // Three entries, only the second present: that one, its members unchanged (and nothing else).
    Json::Value second = module("Token de teste ção", library, "linux");
    Json::Value withExtra = second;
    withExtra["extra"] = "dropped";
    EXPECT_EQ(resultAnswer(arrayOf({second})),
              listPkcs11(arrayOf({module("a", env.path("missing-1.so"), "linux"), withExtra,
                                  module("c", "/nonexistent/libc.so", "windows")})));

    // A folder counts; entries keep their order; members that are missing read as "".
    Json::Value pathOnly(Json::objectValue);
    pathOnly["path"] = library;
    EXPECT_EQ(resultAnswer(arrayOf({module("pasta", folder, "mac"), module("", library, ""), second})),
              listPkcs11(arrayOf({module("pasta", folder, "mac"), pathOnly, second})));

    // An object is walked in member-name order.
    Json::Value object(Json::objectValue);
    object["z"] = module("z", library, "linux");
    object["a"] = module("a", folder, "linux");
    EXPECT_EQ(resultAnswer(arrayOf({module("a", folder, "linux"), module("z", library, "linux")})),
              listPkcs11(object));
}

TEST_F(SmallActionsTest, ListPkcs11Errors)
{
    const std::string noneFound = errorAnswer("Nehuma PKCS11 encontrada");
    const std::string library = env.path("libtoken-teste.so");
    orvalis_test::writeFile(library, "x");
    const struct {
        Json::Value list;
        std::string answer;
    } cases[] = {
        {Json::Value(Json::arrayValue), noneFound},
        {arrayOf({module("a", env.path("missing.so"), "linux"), module("b", "", "linux")}), noneFound},
        {Json::Value("[{\"description\":\"a\",\"path\":\"" + library + "\",\"os\":\"linux\"}]"), noneFound},
        {Json::Value(5), noneFound},
        {Json::Value(""), errorAnswer(" Trasação listPKCS11 - Parâmetro(pkcs11List) é obrigatório")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.answer, listPkcs11(c.list)) << c.list.toStyledString();
    EXPECT_EQ(errorAnswer(" Trasação listPKCS11 - Parâmetro(pkcs11List) é obrigatório"), answerTo(action("listPKCS11")));

    // The file system's own failure, and an entry that is not an object of strings, end with their text.
    const std::string tooLong = listPkcs11(arrayOf({module("a", "/tmp/" + std::string(300, 'n'), "linux")}));
    EXPECT_NE(std::string::npos, tooLong.find("{\"error\":\"")) << tooLong;
    EXPECT_NE(std::string::npos, tooLong.find("File name too long")) << tooLong;
    Json::Value badPath = module("a", library, "linux");
    badPath["path"] = arrayOf({Json::Value(library)});
    for (const Json::Value& list : {arrayOf({badPath}), arrayOf({Json::Value(library)})}) {
        const std::string answer = listPkcs11(list);
        EXPECT_NE(std::string::npos, answer.find("{\"error\":\"")) << answer;
        EXPECT_EQ(std::string::npos, answer.find("{\"error\":\"error\"}")) << answer;
        EXPECT_EQ(std::string::npos, answer.find("Nehuma")) << answer;
    }
}

TEST_F(SmallActionsTest, ListPkcs11NeverLoadsALibrary)
{
    // A PKCS#11 module that writes a marker when loaded, allowed in the host's settings.
    const std::string marker = env.path("loaded-marker");
    const std::string copy = env.path("libfake-token.so");
    boost::filesystem::copy_file(FAKE_PKCS11_MODULE, copy);
    writeNew(kplatform::configFolder() + "/Orvaliser/pkcs11-modules", copy + "\n");

    EXPECT_EQ(resultAnswer(arrayOf({module("fake", copy, "linux")})),
              listPkcs11(arrayOf({module("fake", copy, "linux")}), {{"FAKE_P11_MARKER", marker}}));
    EXPECT_FALSE(orvalis_test::pathExists(marker));

    // The marker works: listing the token's certificates loads it.
    Json::Value list = action("listCertificates");
    list["repository"] = "PKCS11";
    list["provider"] = copy;
    answerTo(list, {{"FAKE_P11_MARKER", marker}});
    EXPECT_TRUE(orvalis_test::pathExists(marker));
}

} // namespace
