// The registry calls over the hive files: parsing, lookups without case, enumeration order, buffer
// sizes and their error codes, and what the machine supplies where the files are silent.
#include "platform/Folders.h"
#include "platform/P11KitModules.h"
#include "platform/WinReg.h"
#include "tests/support/TestEnv.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using namespace orvalis_test;

namespace {

// Writes a file, making its folders first.
void writeNew(const std::string& path, const std::string& text)
{
    // The folder is everything before the last slash of path.
    kplatform::makeFolders(path.substr(0, path.rfind('/')));
    writeFile(path, text);
}

// These are LONG copies of the codes, so they compare directly with the LONG results of the Reg
// calls.
const LONG kOk = static_cast<LONG>(ERROR_SUCCESS);
const LONG kNotFound = static_cast<LONG>(ERROR_FILE_NOT_FOUND);
const LONG kMoreData = static_cast<LONG>(ERROR_MORE_DATA);
const LONG kNoMoreItems = static_cast<LONG>(ERROR_NO_MORE_ITEMS);

// The paths are relative to a hive root and written with backslashes, as the Reg calls take them.
const char kProviders[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
const char kIeMain[] = "Software\\Microsoft\\Internet Explorer\\Main";

class RegistryTest : public TempEnvTest {
protected:
    // Each hive is one file, named after its root key, inside registryFolder(); writing replaces
    // the whole file.
    void writeHive(const std::string& hive, const std::string& text)
    {
        writeNew(kplatform::registryFolder() + "/" + hive, text);
    }

    // Opens with KEY_READ and KEY_WOW64_32KEY, checks the result against expected and, on failure,
    // checks that the out-handle was set to null. The result is an owning UniqueRegKey, empty when
    // the open failed.
    kplatform::UniqueRegKey open(HKEY root, const std::string& path, LONG expected = kOk)
    {
        HKEY key = HKEY_CURRENT_USER;   // a failed open must set it to null
        const LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key);
        EXPECT_EQ(expected, rc) << path;
        if (rc != kOk) {
            EXPECT_EQ(nullptr, key) << path;
            // The handle is nulled again so the UniqueRegKey never owns the HKEY_CURRENT_USER
            // sentinel, even if the check above failed.
            key = nullptr;
        }
        return kplatform::UniqueRegKey(key);
    }

    // Enumerates subkeys by index until ERROR_NO_MORE_ITEMS. The total must equal the count from
    // RegQueryInfoKeyA, so both calls have to agree.
    static std::vector<std::string> subkeys(HKEY key)
    {
        std::vector<std::string> names;
        DWORD count = 0;
        EXPECT_EQ(kOk, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr));
        for (DWORD i = 0;; ++i) {
            char name[256];
            // chars is in and out: the buffer size goes in, and the name length without the
            // terminator comes back, which is why the string is built from it.
            DWORD chars = sizeof name;
            const LONG rc = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == kNoMoreItems)
                break;
            EXPECT_EQ(kOk, rc);
            names.emplace_back(name, chars);
        }
        EXPECT_EQ(count, names.size());
        return names;
    }

    // The value's text, or "<code>" when it cannot be read into a buffer of `room` bytes.
    static std::string value(HKEY key, const char* name, DWORD room = 1024)
    {
        // The buffer is one byte longer than room and filled with 'x', so a missing or misplaced
        // terminator shows up in the length check below.
        std::vector<char> buffer(room + 1, 'x');
        DWORD size = room;
        DWORD type = REG_NONE;
        const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
        // Any error code becomes text such as "<2>", so the tests compare codes and values the
        // same way.
        if (rc != kOk)
            return "<" + std::to_string(rc) + ">";
        EXPECT_EQ(REG_SZ, type);
        // The reported size must count the terminator; a value of 10 characters reports 11.
        EXPECT_EQ(std::string(buffer.data()).size() + 1, size);
        return buffer.data();
    }
};

// Export text that covers what the parser must handle: a BOM and the header line, a comment, CRLF
// and LF endings, full and hive-relative section names, mixed case, escaped quotes and
// backslashes, a default @ value, a dword, repeated names, a deletion section, another hive's
// section, and a lone backslash.
const char kExport[] =
    "\xEF\xBB\xBF"
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Zeta CSP]\r\n"
    "\"Image Path\"=\"C:\\\\Windows\\\\system32\\\\zeta.dll\"\r\n"
    "\"Type\"=dword:00000001\r\n"
    "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\alpha CSP]\n"
    "\"image path\" = \"alpha \\\"quoted\\\".dll\"\n"
    "@=\"default text\"\n"
    "[software\\microsoft\\cryptography\\defaults\\provider\\A_Under]\n"
    "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\AB]\n"
    "\"Image Path\"=\"first\"\n"
    "\"IMAGE PATH\"=\"second\"\n"
    "[-SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Removed]\n"
    "\"Image Path\"=\"not kept\"\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Other Hive]\n"
    "\"Image Path\"=\"not kept\"\n"
    "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Back\\Slash]\n"
    "\"Raw\"=\"D:\\Baixados\"\n";

TEST_F(RegistryTest, ExportFormAndCaseInsensitiveLookups)
{
    writeHive("HKEY_LOCAL_MACHINE", kExport);

    // Registry order: names compared in upper case, so "_" sorts after the letters ("AB", "ALPHA CSP",
    // "A_UNDER"), not between upper and lower case.
    const auto providers = open(HKEY_LOCAL_MACHINE, kProviders);
    // Back exists only because of the deeper Back\Slash section; Removed and Other Hive do not
    // appear.
    EXPECT_EQ((std::vector<std::string>{"AB", "alpha CSP", "A_Under", "Back", "Zeta CSP"}), subkeys(providers.get()));

    // Keys open without case, also through an open key; a key named only by a deeper section exists.
    EXPECT_EQ("C:\\Windows\\system32\\zeta.dll", value(open(providers.get(), "zeta csp").get(), "Image Path"));
    // The path is given in full from the hive root, and the value name is looked up in upper case.
    EXPECT_EQ("alpha \"quoted\".dll", value(open(HKEY_LOCAL_MACHINE, std::string(kProviders) + "\\ALPHA CSP").get(), "IMAGE PATH"));
    // A null name and an empty name both read the @ default value.
    EXPECT_EQ("default text", value(open(providers.get(), "alpha CSP").get(), nullptr));
    EXPECT_EQ("default text", value(open(providers.get(), "alpha CSP").get(), ""));
    EXPECT_EQ("second", value(open(providers.get(), "AB").get(), "image path"));   // the later line wins
    // A backslash that is not followed by another one is kept as written.
    EXPECT_EQ("D:\\Baixados", value(open(providers.get(), "Back\\Slash").get(), "Raw"));
    EXPECT_EQ((std::vector<std::string>{"Slash"}), subkeys(open(providers.get(), "back").get()));
    EXPECT_TRUE(subkeys(open(providers.get(), "A_Under").get()).empty());

    // Non-string values, deletion sections and other hives' sections are not read.
    const auto zeta = open(providers.get(), "Zeta CSP");
    // The dword entry is absent because only string values are read, so its lookup gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ("<" + std::to_string(kNotFound) + ">", value(zeta.get(), "Type"));
    open(providers.get(), "Removed", kNotFound);
    open(providers.get(), "Other Hive", kNotFound);
    open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", kNotFound);

    DWORD subKeys = 0, longestSubkey = 0, values = 0, longestName = 0, longestData = 0;
    EXPECT_EQ(kOk, RegQueryInfoKeyA(open(providers.get(), "alpha CSP").get(), nullptr, nullptr, nullptr, &subKeys,
                                    &longestSubkey, nullptr, &values, &longestName, &longestData, nullptr, nullptr));
    // alpha CSP holds two values, "image path" and the unnamed default, so the longest name is 10.
    // Its longest data is the 18-character quoted path plus the terminator, which is 19.
    EXPECT_EQ(0u, subKeys);
    EXPECT_EQ(2u, values);
    EXPECT_EQ(10u, longestName);                                 // "image path"
    EXPECT_EQ(std::string("alpha \"quoted\".dll").size() + 1, longestData);
    EXPECT_EQ(kOk, RegQueryInfoKeyA(providers.get(), nullptr, nullptr, nullptr, &subKeys, &longestSubkey, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
    // There are five subkeys, and the longest is "alpha CSP" at 9 characters, without the
    // terminator.
    EXPECT_EQ(5u, subKeys);
    EXPECT_EQ(9u, longestSubkey);                                // "alpha CSP"

    // The hive's own root enumerates its first level.
    EXPECT_EQ((std::vector<std::string>{"SOFTWARE"}), subkeys(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(kOk, RegCloseKey(HKEY_LOCAL_MACHINE));             // predefined keys stay usable
    EXPECT_EQ((std::vector<std::string>{"SOFTWARE"}), subkeys(HKEY_LOCAL_MACHINE));
}

TEST_F(RegistryTest, BufferSizesAndErrorCodes)
{
    // The hive holds a value of exactly ten characters and one subkey of seven, to probe both
    // buffer limits.
    writeHive("HKEY_CURRENT_USER", "[Software\\Microsoft\\Internet Explorer\\Main]\n"
                                   "\"Default Download Directory\"=\"0123456789\"\n"
                                   "[Software\\Microsoft\\Internet Explorer\\Main\\Sub1234]\n");
    const auto key = open(HKEY_CURRENT_USER, kIeMain);

    // A value of 10 characters needs 11 bytes.
    EXPECT_EQ("0123456789", value(key.get(), "Default Download Directory", 11));
    char buffer[16] = "untouched";
    // A 10-byte room is one byte short. The call gives ERROR_MORE_DATA, puts the needed 11 in
    // size, and leaves the buffer untouched.
    DWORD size = 10;
    EXPECT_EQ(kMoreData, RegQueryValueExA(key.get(), "Default Download Directory", nullptr, nullptr,
                                          reinterpret_cast<LPBYTE>(buffer), &size));
    EXPECT_EQ(11u, size);
    EXPECT_STREQ("untouched", buffer);
    size = 0;
    // A null data pointer makes this a size query: it succeeds and reports the needed 11.
    EXPECT_EQ(kOk, RegQueryValueExA(key.get(), "Default Download Directory", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(11u, size);
    size = 16;
    EXPECT_EQ(kNotFound, RegQueryValueExA(key.get(), "Missing", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size));

    // Subkey names: 7 characters need a buffer of 8.
    char name[8];
    DWORD chars = 7;
    EXPECT_EQ(kMoreData, RegEnumKeyExA(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
    chars = 8;
    EXPECT_EQ(kOk, RegEnumKeyExA(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("Sub1234", name);
    // On success chars comes back as the name length without the terminator.
    EXPECT_EQ(7u, chars);
    chars = 8;
    // Index 1 is past the only subkey.
    EXPECT_EQ(kNoMoreItems, RegEnumKeyExA(key.get(), 1, name, &chars, nullptr, nullptr, nullptr, nullptr));

    // Handles: a null key, a null result.
    HKEY none = nullptr;
    // A null root is rejected as a bad handle, and a null result pointer as a bad parameter.
    EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegOpenKeyExA(nullptr, "x", 0, KEY_READ, &none));
    EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_PARAMETER), RegOpenKeyExA(HKEY_CURRENT_USER, "x", 0, KEY_READ, nullptr));
    EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegCloseKey(nullptr));
}

TEST_F(RegistryTest, OpenKeyKeepsWhatTheHiveHeldAndUnreadableHivesAreDenied)
{
    writeHive("HKEY_LOCAL_MACHINE", "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\One]\n");
    const auto providers = open(HKEY_LOCAL_MACHINE, kProviders);
    writeHive("HKEY_LOCAL_MACHINE", "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Two]\n");
    // The key opened before the rewrite still lists One; only a new open sees Two.
    EXPECT_EQ((std::vector<std::string>{"One"}), subkeys(providers.get()));
    EXPECT_EQ((std::vector<std::string>{"Two"}), subkeys(open(HKEY_LOCAL_MACHINE, kProviders).get()));

    // A hive that is not a readable file: every open is refused, not read as empty.
    ::unlink((kplatform::registryFolder() + "/HKEY_LOCAL_MACHINE").c_str());
    ::mkdir((kplatform::registryFolder() + "/HKEY_LOCAL_MACHINE").c_str(), 0700);
    // With the hive file replaced by a folder, opens are refused with ERROR_ACCESS_DENIED instead
    // of finding an empty hive.
    open(HKEY_LOCAL_MACHINE, kProviders, static_cast<LONG>(ERROR_ACCESS_DENIED));
    DWORD count = 0;
    // Info queries on the predefined root itself are refused in the same way.
    EXPECT_EQ(static_cast<LONG>(ERROR_ACCESS_DENIED),
              RegQueryInfoKeyA(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, DownloadFolderReadsFromTheUserDirsUnlessStored)
{
    // No hive file at all: the key exists and the value is the XDG download folder.
    EXPECT_EQ(env.home() + "/Downloads", value(open(HKEY_CURRENT_USER, kIeMain).get(), "Default Download Directory"));
    // $HOME in the user-dirs entry is expanded to the home folder, and the non-ASCII folder name
    // is kept.
    writeNew(kplatform::configFolder() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Transferências\"\n");
    EXPECT_EQ(env.home() + "/Transferências",
              value(open(HKEY_CURRENT_USER, "software\\microsoft\\internet explorer\\main").get(),
                    "default download directory"));

    // The key stored without the value still reads the folder; a stored value comes back as stored.
    writeHive("HKEY_CURRENT_USER", "[Software\\Microsoft\\Internet Explorer\\Main]\n\"Start Page\"=\"about:blank\"\n");
    const auto main = open(HKEY_CURRENT_USER, kIeMain);
    // A stored key that lacks the value still falls back to the folder, while its own stored
    // values read normally.
    EXPECT_EQ(env.home() + "/Transferências", value(main.get(), "Default Download Directory"));
    EXPECT_EQ("about:blank", value(main.get(), "Start Page"));
    // A stored value is returned as stored: the doubled backslashes become single ones, and
    // %USERPROFILE% is not expanded.
    writeHive("HKEY_CURRENT_USER", "[Software\\Microsoft\\Internet Explorer\\Main]\n"
                                   "\"Default Download Directory\"=\"%USERPROFILE%\\\\Downloads\\\\\"\n");
    EXPECT_EQ("%USERPROFILE%\\Downloads\\", value(open(HKEY_CURRENT_USER, kIeMain).get(), "Default Download Directory"));
}

TEST_F(RegistryTest, ProvidersAreTheP11KitModulesUnlessStored)
{
    // A module file of the user's own: one more registered module.
    writeNew(kplatform::configFolder() + "/pkcs11/modules/zz-orvalis-test.module",
              "# test\nmodule: /opt/orvalis/libzz-test.so\n");
    // The user's module file must appear in the list, last, named after the file without .module.
    const std::vector<kplatform::P11KitModule> modules = kplatform::p11KitModules();
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ("zz-orvalis-test", modules.back().name);

    std::vector<std::pair<std::string, std::string>> expected;   // upper-cased name order
    for (const auto& module : modules)
        expected.emplace_back(module.name, module.library);
    // This copies the registry's order: names are compared upper-cased, byte by byte.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        std::string x = a.first, y = b.first;
        for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return x < y;
    });

    // With no provider key in any hive file, kProviders lists one subkey per module in that order,
    // each with Image Path set to the module's library.
    const auto providers = open(HKEY_LOCAL_MACHINE, kProviders);
    const std::vector<std::string> names = subkeys(providers.get());
    ASSERT_EQ(expected.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(expected[i].first, names[i]);
        EXPECT_EQ(expected[i].second, value(open(providers.get(), names[i]).get(), "Image Path"));
    }

    // Another key of the hive leaves the list alone; a stored provider key replaces it.
    writeHive("HKEY_LOCAL_MACHINE", "[SOFTWARE\\Other]\n");
    EXPECT_EQ(names, subkeys(open(HKEY_LOCAL_MACHINE, kProviders).get()));
    // A stored Provider section with no subkeys replaces the module list entirely, leaving nothing
    // to enumerate.
    writeHive("HKEY_LOCAL_MACHINE", "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider]\n");
    EXPECT_TRUE(subkeys(open(HKEY_LOCAL_MACHINE, kProviders).get()).empty());
    // A stored subkey likewise replaces the whole module list with just itself.
    writeHive("HKEY_LOCAL_MACHINE", "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Only]\n");
    EXPECT_EQ((std::vector<std::string>{"Only"}), subkeys(open(HKEY_LOCAL_MACHINE, kProviders).get()));
}

} // namespace
