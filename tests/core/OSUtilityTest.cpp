#include "host/KestroOSUtility.h"
#include "host/ProgramFile.h"
#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <stdexcept>

using namespace orvalis_test;

namespace {

std::string folderError(const std::string& name)
{
    try {
        KestroOSUtility::getInstance()->getSpecialFolderPath(name);
    } catch (const char* text) {
        return text;
    }
    return "no error";
}

class OSUtilityTest : public TempEnvTest {};

TEST_F(OSUtilityTest, SpecialFoldersByName)
{
    KestroOSUtility* os = KestroOSUtility::getInstance();
    EXPECT_EQ(os, KestroOSUtility::getInstance());
    EXPECT_EQ(os->getSpecialFolderPath("CSIDL_PROFILE"), env.home());
    EXPECT_EQ(os->getSpecialFolderPath("CSIDL_DESKTOPDIRECTORY"), env.home() + "/Desktop");
    EXPECT_EQ(os->getSpecialFolderPath("CSIDL_PERSONAL"), env.home() + "/Documents");

    writeFile(env.path("config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Documentos/\"\n");
    EXPECT_EQ(os->getSpecialFolderPath("CSIDL_PERSONAL"), env.home() + "/Documentos");

    for (const char* name : {"csidl_profile", "CSIDL_APPDATA", "", "CSIDL_PROFILE "})
        EXPECT_EQ(folderError(name), "Error retrieving path.") << name;
}

TEST_F(OSUtilityTest, LibrariesLoadAndResolve)
{
    KestroOSUtility* os = KestroOSUtility::getInstance();
    EXPECT_EQ(os->loadLibrary(env.path("missing.so")), nullptr);
    void* library = os->loadLibrary("libcrypto.so.3");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(os->getProcAddress(library, "OPENSSL_init_crypto"), nullptr);
    EXPECT_EQ(os->getProcAddress(library, "NoSuchFunction"), nullptr);
    EXPECT_TRUE(os->freeLibrary(library));
}

TEST_F(OSUtilityTest, VersionOfTheRunningProgram)
{
    // Before the application is initialised, the running program's own file is read.
    EXPECT_EQ(KestroOSUtility::getInstance()->getVersion(), "1.2.6.2");
}

// Copies of this test program with the version record removed or replaced.
TEST_F(OSUtilityTest, VersionRecordIsReadFromTheProgramFile)
{
    ASSERT_TRUE(installed("objcopy", "binutils"));
    const std::string self = OrvalisLibrary::currentProgramPath();
    OrvalisLibrary::VersionRecord record{};
    ASSERT_TRUE(OrvalisLibrary::readVersionRecord(self, record));
    EXPECT_EQ(record.productVersionMS, 0x00010002u);
    EXPECT_EQ(record.productVersionLS, 0x00060002u);
    EXPECT_EQ(record.fileVersionMS, 0x00010002u);
    EXPECT_EQ(record.fileVersionLS, 0x00060002u);

    const std::string stripped = env.path("stripped");
    ASSERT_EQ(runProcess({"objcopy", "--remove-section=.orvalis_version", self, stripped}).exitCode, 0);
    EXPECT_FALSE(OrvalisLibrary::readVersionRecord(stripped, record));

    // Product 1.2.6.2 with file version 9.9.9.9.
    const unsigned char bytes[] = {0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00, 0x09, 0x00,
                                   0x09, 0x00, 0x09, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x06, 0x00};
    writeFile(env.path("record.bin"), std::string(bytes, bytes + sizeof bytes));
    const std::string other = env.path("other");
    ASSERT_EQ(runProcess({"objcopy", "--update-section", ".orvalis_version=" + env.path("record.bin"), self, other})
                  .exitCode,
              0);
    ASSERT_TRUE(OrvalisLibrary::readVersionRecord(other, record));
    EXPECT_EQ(record.fileVersionMS, 0x00090009u);
    EXPECT_EQ(record.productVersionLS, 0x00060002u);

    for (const std::string& notAProgram : {env.path("record.bin"), env.path("missing"), std::string("/dev/null")})
        EXPECT_FALSE(OrvalisLibrary::readVersionRecord(notAProgram, record)) << notAProgram;
}

} // namespace
