// listCsp and getDownload through the built host, over registry files the tests write and over what
// this machine supplies without them (p11-kit's modules, the XDG user folders).
#include "platform/Folders.h"
#include "platform/P11KitModules.h"
#include "platform/WinReg.h"
#include "tests/lookup/LookupSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using namespace lookup_test;

Json::Value providers(const std::vector<std::string>& names)
{
    Json::Value list(Json::arrayValue);
    for (const std::string& name : names) {
        Json::Value entry(Json::objectValue);
        entry["provider"] = name;
        list.append(entry);
    }
    return list;
}

Json::Value listCsp(const Json::Value& csps = Json::Value())
{
    Json::Value request(Json::objectValue);
    request["action"] = "listCsp";
    if (!csps.isNull())
        request["csps"] = csps;
    return request;
}

Json::Value getDownload()
{
    Json::Value request(Json::objectValue);
    request["action"] = "getDownload";
    return request;
}

const std::string kNoProvider = errorAnswer("Nehuma CSP encontrada");

class ProvidersTest : public orvalis_test::TempEnvTest {
protected:
    void writeHive(const std::string& hive, const std::string& text)
    {
        writeNew(kplatform::registryFolder() + "/" + hive, text);
    }
};

// Written out of order and in mixed case: the registry lists them by name, without case.
const char kProviderHive[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Zeta Smart Card Provider]\n"
    "\"Image Path\"=\"C:\\\\Windows\\\\System32\\\\zetacsp.dll\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Orvalis Token CSP]\n"
    "\"Image Path\"=\"orvtoken.dll\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\base provider]\n"
    "\"Image Path\"=\"base.dll\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\No Image Provider]\n"
    "\"Type\"=dword:00000001\n";

TEST_F(ProvidersTest, ListCspFiltersTheRegisteredProviders)
{
    writeHive("HKEY_LOCAL_MACHINE", kProviderHive);
    const std::vector<std::string> all = {"base provider", "No Image Provider", "Orvalis Token CSP",
                                          "Zeta Smart Card Provider"};
    const struct {
        Json::Value csps;
        std::vector<std::string> listed;   // empty: "Nehuma CSP encontrada"
    } cases[] = {
        {Json::Value(), all},                                      // no filter
        {"", all},
        {"Orvalis Token CSP", {"Orvalis Token CSP"}},
        {"orvalis token csp", {}},                                 // the filter compares with case
        {"Orvalis", {}},                                           // a part of a name selects nothing
        {"Token", {}},
        {"Zeta Smart Card Provider;;Orvalis Token CSP;", {"Orvalis Token CSP", "Zeta Smart Card Provider"}},
        {"[Orvalis Token CSP v2.1]", {"Orvalis Token CSP"}},       // a piece that contains the name
        {"No Image Provider", {"No Image Provider"}},              // listed without an image path
        {";;", {}},
        {"Unknown Provider", {}},
    };
    for (const auto& c : cases) {
        const std::string expected = c.listed.empty() ? kNoProvider : resultAnswer(providers(c.listed));
        EXPECT_EQ(expected, answerTo(listCsp(c.csps))) << c.csps.toStyledString();
    }
}

TEST_F(ProvidersTest, WithoutAStoredProviderKeyTheP11KitModulesAreListed)
{
    writeNew(kplatform::configFolder() + "/pkcs11/modules/Orvalis-Test-Token.module",
             "module: /opt/orvalis/libtest-token.so\n");
    // Another key of the hive does not stop the fallback.
    writeHive("HKEY_LOCAL_MACHINE", "[SOFTWARE\\Orvalis]\n\"x\"=\"y\"\n");

    std::vector<std::string> names;
    for (const kplatform::P11KitModule& module : kplatform::p11KitModules())
        names.push_back(module.name);
    ASSERT_NE(names.end(), std::find(names.begin(), names.end(), "Orvalis-Test-Token"));
    std::sort(names.begin(), names.end(), [](std::string a, std::string b) {
        for (std::string* s : {&a, &b})
            for (char& c : *s)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return a < b;
    });
    EXPECT_EQ(resultAnswer(providers(names)), answerTo(listCsp()));
    EXPECT_EQ(resultAnswer(providers({"Orvalis-Test-Token"})), answerTo(listCsp("x;Orvalis-Test-Token")));
    EXPECT_EQ(kNoProvider, answerTo(listCsp("Orvalis-Test")));

    // A stored provider key, even an empty one, replaces the modules.
    writeHive("HKEY_LOCAL_MACHINE", "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider]\n");
    EXPECT_EQ(kNoProvider, answerTo(listCsp()));
    // A hive that cannot be read opens no key.
    ::unlink((kplatform::registryFolder() + "/HKEY_LOCAL_MACHINE").c_str());
    writeNew(kplatform::registryFolder() + "/HKEY_LOCAL_MACHINE/unreadable", "");
    EXPECT_EQ(kNoProvider, answerTo(listCsp()));
}

class DownloadFolderTest : public ProvidersTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(requireTool("xdg-user-dir", "xdg-user-dirs")); }

    std::string xdgUserDir(const std::string& name)
    {
        const auto r = orvalis_test::runShell("xdg-user-dir " + name);
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }

    void storeDownloadValue(const std::string& escaped)
    {
        writeHive("HKEY_CURRENT_USER", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main]\n"
                                       "\"Default Download Directory\"=\"" + escaped + "\"\n");
    }
};

TEST_F(DownloadFolderTest, WithoutAStoredValueTheXdgDownloadFolder)
{
    writeNew(kplatform::configFolder() + "/user-dirs.dirs",
             "# written by the test\nXDG_DOCUMENTS_DIR=\"$HOME/Documentos/\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/Transferências e \\\"cópias\\\"\"\n");
    const std::string downloads = xdgUserDir("DOWNLOAD");
    ASSERT_EQ(env.home() + "/Transferências e \"cópias\"", downloads);
    EXPECT_EQ(resultAnswer(downloads), answerTo(getDownload()));

    // The key stored with other values only: still the download folder.
    writeHive("HKEY_CURRENT_USER", "[Software\\Microsoft\\Internet Explorer\\Main]\n\"Start Page\"=\"about:blank\"\n");
    EXPECT_EQ(resultAnswer(downloads), answerTo(getDownload()));

    // No user-dirs file: the folder below the profile.
    ::unlink((kplatform::configFolder() + "/user-dirs.dirs").c_str());
    EXPECT_EQ(resultAnswer(env.home() + "/Downloads"), answerTo(getDownload()));
}

TEST_F(DownloadFolderTest, AStoredValueComesBackExactlyUnlessTooLong)
{
    writeNew(kplatform::configFolder() + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documentos/\"\n");
    const std::string documents = env.home() + "/Documentos";   // no trailing separator
    ASSERT_EQ(documents + "/", xdgUserDir("DOCUMENTS"));

    storeDownloadValue("D:\\\\Baixados");
    const std::string answer = answerTo(getDownload());
    EXPECT_EQ(resultAnswer("D:\\Baixados"), answer);
    EXPECT_NE(std::string::npos, answer.find("{\"result\":\"D:\\\\Baixados\"}\n"));

    const struct {
        std::string stored;
        std::string answered;
    } cases[] = {
        {"%USERPROFILE%\\Downloads\\", "%USERPROFILE%\\Downloads\\"},   // not expanded, separator kept
        {"", ""},
        {std::string(511, 'd'), std::string(511, 'd')},                 // 512 bytes with its zero: fits
        {std::string(512, 'd'), documents},                             // too long to read
        {std::string(600, 'd'), documents},
        {std::string(255, 'd') + "ção", std::string(255, 'd') + "ção"},
    };
    for (const auto& c : cases) {
        std::string escaped;
        for (char ch : c.stored)
            escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        storeDownloadValue(escaped);
        EXPECT_EQ(resultAnswer(c.answered), answerTo(getDownload())) << c.stored.size();
    }

    // A hive that cannot be read: the documents folder.
    ::unlink((kplatform::registryFolder() + "/HKEY_CURRENT_USER").c_str());
    writeNew(kplatform::registryFolder() + "/HKEY_CURRENT_USER/unreadable", "");
    EXPECT_EQ(resultAnswer(documents), answerTo(getDownload()));
}

} // namespace
