#include "host/OrvaliserFactory.h"
#include "host/Translator.h"
#include "host/base/HashTransformation.h"
#include "host/base/NumberBaseConverter.h"
#include "tests/support/TestEnv.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

using namespace orvalis_test;
using OrvalisLibrary::NumberBaseConverter;
using OrvalisLibrary::OrvaliserFactory;

namespace {

std::string hexDigest(OrvalisLibrary::HashTransformation& hash, const std::string& data)
{
    hash.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string digest(hash.DigestSize(), '\0');
    hash.Final(reinterpret_cast<unsigned char*>(&digest[0]));
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (unsigned char c : digest) {
        text.push_back(hex[c >> 4]);
        text.push_back(hex[c & 15]);
    }
    return text;
}

class FactoryHashTest : public TempEnvTest {};

TEST_F(FactoryHashTest, DigestsByNameMatchTheShaTools)
{
    std::mt19937 random(7);
    std::string data(100000, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    const std::string file = env.path("data.bin");
    OrvaliserFactory factory;
    for (const std::string& content : {std::string(), std::string("abc"), data}) {
        writeFile(file, content);
        const std::pair<const char*, const char*> names[] = {
            {"SHA1", "sha1sum"},     {"SHA-1", "sha1sum"},     {"SHA256", "sha256sum"},
            {"SHA-256", "sha256sum"}, {"SHA512", "sha512sum"}, {"SHA-512", "sha512sum"},
        };
        for (const auto& [name, tool] : names) {
            const ProcessResult expected = runProcess({tool, file});
            ASSERT_EQ(expected.exitCode, 0) << tool;
            const auto hash = factory.createHash(name);
            ASSERT_TRUE(hash) << name;
            const std::string digest = expected.out.substr(0, expected.out.find(' '));
            EXPECT_EQ(hexDigest(*hash, content), digest) << name;
            // Final starts a new message: the same object, fed in three pieces after stray bytes
            // dropped by Restart, gives the same digest.
            hash->Update(reinterpret_cast<const unsigned char*>("stray"), 5);
            hash->Restart();
            const std::size_t third = content.size() / 3;
            hash->Update(reinterpret_cast<const unsigned char*>(content.data()), third);
            hash->Update(reinterpret_cast<const unsigned char*>(content.data()) + third, third);
            EXPECT_EQ(hexDigest(*hash, content.substr(2 * third)), digest) << name;
        }
    }
}

TEST(Factory, UnknownHashNamesGiveNone)
{
    OrvaliserFactory factory;
    for (const char* name : {"sha1", "Sha-256", "SHA-384", "MD5", "SHA 1", "", "SHA1 "})
        EXPECT_FALSE(factory.createHash(name)) << name;
}

TEST(Factory, BaseConvertersAreSharedByNumber)
{
    OrvaliserFactory a, b;
    EXPECT_EQ(a.getBaseConverter(0), &NumberBaseConverter::decimalToBinary());
    EXPECT_EQ(a.getBaseConverter(1), &NumberBaseConverter::binaryToDecimal());
    EXPECT_EQ(a.getBaseConverter(2), &NumberBaseConverter::decimalToHexadecimal());
    EXPECT_EQ(a.getBaseConverter(3), &NumberBaseConverter::hexadecimalToDecimal());
    EXPECT_EQ(a.getBaseConverter(3), b.getBaseConverter(3));
    EXPECT_EQ(a.getBaseConverter(4), nullptr);
    EXPECT_EQ(a.getBaseConverter(-1), nullptr);
}

TEST(Factory, TranslatorTellsRequestsFromAnswers)
{
    OrvaliserFactory factory;
    const auto translator = factory.createTranslator("ignored");
    EXPECT_EQ(translator->translate("{\"action\":\"getVersion\"}")->getParam("action"), "getVersion");
    EXPECT_EQ(translator->translate("{\"result\":\"x\"}")->toString(), "{\"result\":\"x\"}\n");
}

// The dialog binding, seen from a probe program copied into a folder of its own.
class DialogBindingTest : public TempEnvTest {
protected:
    std::map<std::string, std::string> probe(const std::string& stubLibrary, const std::string& runFrom = "")
    {
        const std::string folder = env.path("program");
        runShell("mkdir -p '" + folder + "' && cp '" CORE_DIALOG_PROBE "' '" + folder + "/probe'");
        if (!stubLibrary.empty())
            runShell("cp '" + stubLibrary + "' '" + folder + "/libOrvaliserHostUI.so'");
        const std::string cwd = runFrom.empty() ? folder : runFrom;
        const ProcessResult result = runShell("cd '" + cwd + "' && '" + folder + "/probe'");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, std::string> lines;
        std::size_t start = 0;
        while (start < result.out.size()) {
            const std::size_t end = result.out.find('\n', start);
            const std::string line = result.out.substr(start, end - start);
            const std::size_t eq = line.find('=');
            lines[line.substr(0, eq)] = line.substr(eq + 1);
            start = end == std::string::npos ? result.out.size() : end + 1;
        }
        return lines;
    }
};

TEST_F(DialogBindingTest, WithoutTheLibraryNothingBinds)
{
    const auto lines = probe("");
    for (const char* name : {"GetUserPinConf", "GetUserPin", "GetFilePath", "GetFileWithPassword",
                             "SetPasswordPolicy", "SetFingerPrintAndSerial", "GetMutipleFilePaths",
                             "executeCommand"})
        EXPECT_EQ(lines.at(name), "none") << name;
    EXPECT_EQ(lines.at("module"), "nono");
}

TEST_F(DialogBindingTest, OnlyTheExportedFunctionsBind)
{
    const std::map<std::string, std::string> halfA = {
        {"GetUserPinConf", "none"},    {"GetUserPin", "bound"},
        {"GetFilePath", "bound"},      {"GetFileWithPassword", "none"},
        {"SetPasswordPolicy", "bound"}, {"SetFingerPrintAndSerial", "none"},
        {"GetMutipleFilePaths", "none"}, {"executeCommand", "bound"},
    };
    auto lines = probe(CORE_STUB_A);
    for (const auto& [name, expected] : halfA)
        EXPECT_EQ(lines.at(name), expected) << name;
    EXPECT_EQ(lines.at("SetPasswordPolicy(5)"), "1005");
    EXPECT_EQ(lines.at("module"), "yesyes");
    EXPECT_EQ(lines.at("loaded-after"), "yes");

    lines = probe(CORE_STUB_B);
    for (const auto& [name, expected] : halfA)
        EXPECT_EQ(lines.at(name), expected == "bound" ? "none" : "bound") << name;
    EXPECT_EQ(lines.at("SetFingerPrintAndSerial()"), "77");
    EXPECT_EQ(lines.count("SetPasswordPolicy(5)"), 0u);
    EXPECT_EQ(lines.at("loaded-after"), "yes");
}

TEST_F(DialogBindingTest, TheLibraryIsLookedForOnlyBesideTheProgram)
{
    // A library in the working folder or on the search path is not used.
    const std::string elsewhere = env.path("elsewhere");
    runShell("mkdir -p '" + elsewhere + "' && cp '" CORE_STUB_A "' '" + elsewhere + "/libOrvaliserHostUI.so'");
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    const std::string previous = saved ? saved : "";
    ::setenv("LD_LIBRARY_PATH", elsewhere.c_str(), 1);
    const auto lines = probe("", elsewhere);
    if (saved)
        ::setenv("LD_LIBRARY_PATH", previous.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(lines.at("GetUserPin"), "none");
    EXPECT_EQ(lines.at("module"), "nono");
}

} // namespace
