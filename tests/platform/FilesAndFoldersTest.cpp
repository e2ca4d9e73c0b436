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

} // namespace
