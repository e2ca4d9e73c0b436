#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "tests/support/TestEnv.h"

#include <sys/stat.h>

#include <cstdlib>

using namespace orvalis_test;

namespace {

class FoldersTest : public TempEnvTest {};

TEST_F(FoldersTest, FollowHomeAndXdgVariables)
{
    EXPECT_EQ(kplatform::profileFolder(), env.home());
    EXPECT_EQ(kplatform::desktopFolder(), env.home() + "/Desktop");
    EXPECT_EQ(kplatform::documentsFolder(), env.home() + "/Documents");
    EXPECT_EQ(kplatform::downloadsFolder(), env.home() + "/Downloads");
    EXPECT_EQ(kplatform::appDataFolder(), env.path("data"));
    ::setenv("AppData", "/somewhere/roaming", 1);
    EXPECT_EQ(kplatform::appDataFolder(), "/somewhere/roaming");
    ::unsetenv("AppData");
}

TEST_F(FoldersTest, UserDirsFileWins)
{
    writeFile(env.path("config/user-dirs.dirs"),
              "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\nXDG_DESKTOP_DIR=\"/abs/Área de Trabalho\"\n"
              "XDG_DOCUMENTS_DIR=\"relative\"\n");
    EXPECT_EQ(kplatform::downloadsFolder(), env.home() + "/Baixados");
    EXPECT_EQ(kplatform::desktopFolder(), "/abs/Área de Trabalho");
    EXPECT_EQ(kplatform::documentsFolder(), env.home() + "/Documents");  // relative entries are ignored
}

TEST_F(FoldersTest, MakeFoldersIsPrivateAndIdempotent)
{
    const std::string deep = env.home() + "/a/b/c";
    kplatform::makeFolders(deep);
    kplatform::makeFolders(deep);
    EXPECT_EQ(orvalis_test::modeOf(deep), 0700u);
    EXPECT_EQ(orvalis_test::modeOf(env.home() + "/a"), 0700u);
    writeFile(env.home() + "/file", "x");
    EXPECT_THROW(kplatform::makeFolders(env.home() + "/file"), std::runtime_error);
}

class AtomicFileTest : public TempEnvTest {};

TEST_F(AtomicFileTest, ReplacesContentWithPrivateMode)
{
    const std::string target = env.home() + "/vault.bin";
    kplatform::writeFileAtomically(target, std::string("old\0content", 11));
    EXPECT_EQ(readFile(target), std::string("old\0content", 11));
    EXPECT_EQ(orvalis_test::modeOf(target), 0600u);
    kplatform::writeFileAtomically(target, "new");
    EXPECT_EQ(readFile(target), "new");
    // No temporary file is left beside the target.
    EXPECT_EQ(runShell("ls -A '" + env.home() + "' | wc -l").out, "1\n");
}

TEST_F(AtomicFileTest, FailedRenameIsReportedAndLeavesNoTemporaryFile)
{
    // A non-empty folder in the target's place makes the final rename fail, even for root.
    const std::string target = env.home() + "/keys";
    kplatform::makeFolders(target + "/inside");
    EXPECT_THROW(kplatform::writeFileAtomically(target, "new"), std::runtime_error);
    EXPECT_EQ(runShell("ls -A '" + env.home() + "'").out, "keys\n");
}

// The temporary file's name does not grow with the target's: every legal name can be written, and a
// failure with a long name leaves nothing behind either.
TEST_F(AtomicFileTest, NamesUpToTheLimitAreWritten)
{
    for (const std::string& name : {std::string("k"), std::string(250, 'n'), std::string(255, 'm')}) {
        SCOPED_TRACE(name.size());
        const std::string target = env.home() + "/" + name;
        kplatform::writeFileAtomically(target, "first", 0640);
        kplatform::writeFileAtomically(target, "second", 0640);
        EXPECT_EQ(readFile(target), "second");
        EXPECT_EQ(orvalis_test::modeOf(target), 0640u);
        kplatform::AtomicFileWriter unfinished(target, 0600);
        unfinished.write("third", 5);
    }
    EXPECT_THROW(kplatform::writeFileAtomically(env.home() + "/" + std::string(256, 'x'), "x"), std::runtime_error);
    const std::string folderInTheWay = env.home() + "/" + std::string(254, 'f');
    kplatform::makeFolders(folderInTheWay + "/inside");
    EXPECT_THROW(kplatform::writeFileAtomically(folderInTheWay, "new"), std::runtime_error);
    EXPECT_EQ(runShell("ls -A '" + env.home() + "' | wc -l").out, "4\n");
    EXPECT_EQ(runShell("ls -A '" + env.home() + "' | grep -c tmp").out, "0\n");
}

TEST_F(AtomicFileTest, MissingFolderIsReported)
{
    EXPECT_THROW(kplatform::writeFileAtomically(env.home() + "/no/such/file", "x"), std::runtime_error);
}

} // namespace
