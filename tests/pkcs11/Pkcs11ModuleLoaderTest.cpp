// The loader binds the 24 entry points once per path and loads only libraries in the allowed set:
// registered with p11-kit, or listed in the host's settings file, compared after resolving links.
#include "signer/Pkcs11Module.h"
#include "signer/Pkcs11Registry.h"
#include "tests/pkcs11/Pkcs11TestSupport.h"
#include "tests/support/TestEnv.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

using kestro::signer::loadPkcs11Module;
using kestro::signer::Pkcs11FunctionTable;
using pkcs11_test::FakeModule;
using pkcs11_test::wide;

class Pkcs11ModuleLoaderTest : public orvalis_test::TempEnvTest {};

std::string loadError(const std::string& path)
{
    try {
        loadPkcs11Module(wide(path));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "loaded";
}

std::vector<void*> entries(const Pkcs11FunctionTable& t)
{
    return {reinterpret_cast<void*>(t.C_Initialize),      reinterpret_cast<void*>(t.C_Finalize),
            reinterpret_cast<void*>(t.C_GetMechanismList), reinterpret_cast<void*>(t.C_OpenSession),
            reinterpret_cast<void*>(t.C_CloseSession),     reinterpret_cast<void*>(t.C_Login),
            reinterpret_cast<void*>(t.C_Logout),           reinterpret_cast<void*>(t.C_GetSlotList),
            reinterpret_cast<void*>(t.C_GetTokenInfo),     reinterpret_cast<void*>(t.C_GetMechanismInfo),
            reinterpret_cast<void*>(t.C_FindObjectsInit),  reinterpret_cast<void*>(t.C_FindObjects),
            reinterpret_cast<void*>(t.C_FindObjectsFinal), reinterpret_cast<void*>(t.C_CreateObject),
            reinterpret_cast<void*>(t.C_DestroyObject),    reinterpret_cast<void*>(t.C_GetAttributeValue),
            reinterpret_cast<void*>(t.C_SetAttributeValue), reinterpret_cast<void*>(t.C_GenerateKeyPair),
            reinterpret_cast<void*>(t.C_SignInit),         reinterpret_cast<void*>(t.C_Sign),
            reinterpret_cast<void*>(t.C_EncryptInit),      reinterpret_cast<void*>(t.C_Encrypt),
            reinterpret_cast<void*>(t.C_DecryptInit),      reinterpret_cast<void*>(t.C_Decrypt)};
}

size_t markerLines(const FakeModule& fake)
{
    if (!boost::filesystem::exists(fake.marker()))
        return 0;
    std::string text = orvalis_test::readFile(fake.marker());
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(Pkcs11ModuleLoaderTest, RefusedPathIsNeverLoadedAndLoadsOnceAllowed)
{
    FakeModule fake(env, FakeModule::Kind::Complete, /*allow=*/false);
    EXPECT_EQ(loadError(fake.path()), "Module not loaded");
    // Refused without being opened: its constructor never ran and the process does not hold it.
    EXPECT_EQ(markerLines(fake), 0u);
    EXPECT_FALSE(fake.loaded());

    // Nothing was cached: once listed in the settings file, the same path loads.
    pkcs11_test::allowModule(fake.path());
    EXPECT_EQ(loadError(fake.path()), "loaded");
    EXPECT_EQ(markerLines(fake), 1u);
    EXPECT_TRUE(fake.loaded());
}

TEST_F(Pkcs11ModuleLoaderTest, SamePathIsLoadedOnceAndGivesTheSameTable)
{
    FakeModule fake(env);
    Pkcs11FunctionTable first = loadPkcs11Module(fake.widePath());
    Pkcs11FunctionTable second = loadPkcs11Module(fake.widePath());
    EXPECT_EQ(entries(first), entries(second));
    EXPECT_EQ(markerLines(fake), 1u);
    for (void* entry : entries(first))
        EXPECT_NE(entry, nullptr);
}

TEST_F(Pkcs11ModuleLoaderTest, LinksAreResolvedBeforeComparing)
{
    // Allowed through a link in the settings file; asked for by the real path and by another link.
    FakeModule fake(env, FakeModule::Kind::Complete, /*allow=*/false);
    const std::string listed = env.path("listed-link.so");
    const std::string asked = env.path("asked-link.so");
    ASSERT_EQ(::symlink(fake.path().c_str(), listed.c_str()), 0);
    ASSERT_EQ(::symlink(fake.path().c_str(), asked.c_str()), 0);
    pkcs11_test::allowModule(listed);
    EXPECT_EQ(loadError(asked), "loaded");
    // Two spellings of one library: two cache keys, one library.
    EXPECT_EQ(entries(loadPkcs11Module(wide(asked))), entries(loadPkcs11Module(fake.widePath())));
    EXPECT_EQ(markerLines(fake), 1u);
}

TEST_F(Pkcs11ModuleLoaderTest, PathsOutsideTheAllowedSetFailAsUnloadable)
{
    FakeModule fake(env);
    const std::string notALibrary = env.path("listed.txt");
    orvalis_test::writeFile(notALibrary, "not a library");
    pkcs11_test::allowModule(notALibrary);
    pkcs11_test::allowModule("relative/libfake.so");

    const std::string cases[] = {
        env.path("missing.so"),   // no such file
        notALibrary,              // listed, but cannot be loaded
        "relative/libfake.so",    // relative lines of the settings file count for nothing
        "libsofthsm2.so",         // a bare name is not searched for
        "",
    };
    for (const std::string& path : cases)
        EXPECT_EQ(loadError(path), "Module not loaded") << path;
    // A listed library that fails to load is tried again on the next call, and fails again.
    EXPECT_EQ(loadError(notALibrary), "Module not loaded");
    // A wide path that is not text at all.
    std::wstring broken = fake.widePath();
    broken.push_back(wchar_t(0xD800));
    EXPECT_THROW(loadPkcs11Module(broken), std::runtime_error);
    std::wstring embeddedNul = fake.widePath();
    embeddedNul.insert(embeddedNul.begin() + 1, L'\0');
    EXPECT_THROW(loadPkcs11Module(embeddedNul), std::runtime_error);
}

TEST_F(Pkcs11ModuleLoaderTest, MissingEntryPointsStayEmpty)
{
    FakeModule minimal(env, FakeModule::Kind::Minimal);
    Pkcs11FunctionTable table = loadPkcs11Module(minimal.widePath());
    EXPECT_NE(table.C_Initialize, nullptr);
    EXPECT_NE(table.C_GetSlotList, nullptr);
    EXPECT_NE(table.C_OpenSession, nullptr);
    EXPECT_EQ(table.C_Finalize, nullptr);
    EXPECT_EQ(table.C_Login, nullptr);
    EXPECT_EQ(table.C_Sign, nullptr);
    EXPECT_EQ(table.C_Decrypt, nullptr);
}

TEST_F(Pkcs11ModuleLoaderTest, ModulesRegisteredWithP11KitAreAllowed)
{
    ASSERT_TRUE(orvalis_test::installed(pkcs11_test::kSoftHsmModule, "libsofthsm2"));
    // SoftHSM2's package registers the library by its real path; the link beside it reaches the same file.
    const auto registered = kestro::signer::p11KitRegisteredModules();
    auto softhsm = std::find_if(registered.begin(), registered.end(),
                                [](const kestro::signer::Pkcs11Registration& r) { return r.name == "softhsm2"; });
    ASSERT_NE(softhsm, registered.end());
    EXPECT_EQ(boost::filesystem::canonical(softhsm->library), boost::filesystem::canonical(pkcs11_test::kSoftHsmModule));
    EXPECT_EQ(entries(loadPkcs11Module(wide(pkcs11_test::kSoftHsmModule))),
              entries(loadPkcs11Module(wide(softhsm->library))));
}

TEST_F(Pkcs11ModuleLoaderTest, UserModuleFilesRegisterModules)
{
    FakeModule fake(env, FakeModule::Kind::Complete, /*allow=*/false);
    const std::string folder = env.path("config/pkcs11/modules");
    boost::filesystem::create_directories(folder);
    orvalis_test::writeFile(folder + "/fake-token.module", "# test token\nmodule: " + fake.path() + "\ncritical: no\n");
    orvalis_test::writeFile(folder + "/bare.module", "module:   bare-name.so  \n");
    orvalis_test::writeFile(folder + "/ignored.conf", "module: " + env.path("other.so") + "\n");
    orvalis_test::writeFile(folder + "/nothing.module", "# no module line\n");

    const auto registered = kestro::signer::p11KitRegisteredModules();
    auto named = [&](const std::string& name) {
        auto it = std::find_if(registered.begin(), registered.end(),
                               [&](const kestro::signer::Pkcs11Registration& r) { return r.name == name; });
        return it == registered.end() ? std::string("(none)") : it->library;
    };
    EXPECT_EQ(named("fake-token"), fake.path());
    EXPECT_EQ(named("bare"), std::string(P11_MODULE_PATH) + "/bare-name.so");
    EXPECT_EQ(named("ignored"), "(none)");
    EXPECT_EQ(named("nothing"), "(none)");

    EXPECT_EQ(loadError(fake.path()), "loaded");
}

} // namespace
