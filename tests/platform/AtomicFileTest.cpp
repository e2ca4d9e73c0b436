// Atomic file writes: an unnamed temporary file named only once complete, the named one kept for file
// systems without unnamed files, and the removal of what a killed writer left in the host's own folders.
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "tests/support/TestEnv.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

using namespace orvalis_test;

namespace {

enum class Temporaries { Unnamed, Named };

std::string nameOf(const ::testing::TestParamInfo<Temporaries>& info)
{
    return info.param == Temporaries::Unnamed ? "Unnamed" : "Named";
}

// The names in a folder, without "." and "..".
std::set<std::string> entriesOf(int folder)
{
    std::set<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                                                  ::closedir);
    while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    return names;
}

std::set<std::string> entriesOf(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << folder;
    const std::set<std::string> names = entriesOf(fd);
    ::close(fd);
    return names;
}

bool isTemporaryName(const std::string& name)
{
    return std::regex_match(name, std::regex(R"(\.tmp-[A-Za-z0-9]{12})"));
}

// Every test runs both ways: with unnamed temporary files, and as on a file system that refuses them.
class AtomicFileTest : public TempEnvTest, public ::testing::WithParamInterface<Temporaries> {
protected:
    void SetUp() override { kplatform::useNamedTemporariesOnly(GetParam() == Temporaries::Named); }
    void TearDown() override { kplatform::useNamedTemporariesOnly(false); }
};

INSTANTIATE_TEST_SUITE_P(BothWays, AtomicFileTest, ::testing::Values(Temporaries::Unnamed, Temporaries::Named), nameOf);

TEST_P(AtomicFileTest, ReplacesContentWithPrivateMode)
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

TEST_P(AtomicFileTest, FailedRenameIsReportedAndLeavesNoTemporaryFile)
{
    // A non-empty folder in the target's place makes the final rename fail, even for root.
    const std::string target = env.home() + "/keys";
    kplatform::makeFolders(target + "/inside");
    EXPECT_THROW(kplatform::writeFileAtomically(target, "new"), std::runtime_error);
    EXPECT_EQ(runShell("ls -A '" + env.home() + "'").out, "keys\n");
}

// The temporary file's name does not grow with the target's: every legal name can be written, and a
// failure with a long name leaves nothing behind either.
TEST_P(AtomicFileTest, NamesUpToTheLimitAreWritten)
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

TEST_P(AtomicFileTest, MissingFolderIsReported)
{
    EXPECT_THROW(kplatform::writeFileAtomically(env.home() + "/no/such/file", "x"), std::runtime_error);
}

// While the content is written the target keeps its old content, and the folder shows nothing new (an
// unnamed file) or one temporary file of the writer's naming; after the commit, or after a writer given
// up, only the target is there, with its mode exactly as asked whatever the umask.
TEST_P(AtomicFileTest, TheFolderShowsATemporaryFileOnlyWhereUnnamedOnesAreRefused)
{
    const std::string target = env.home() + "/assinatura.p7s";
    writeFile(target, "old");
    const std::set<std::string> before = entriesOf(env.home());
    const mode_t umask = ::umask(077);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit);
        {
            kplatform::AtomicFileWriter writer(target, 0644);
            writer.write("new", 3);
            std::set<std::string> added;
            for (const std::string& name : entriesOf(env.home()))
                if (!before.count(name))
                    added.insert(name);
            if (GetParam() == Temporaries::Unnamed) {
                EXPECT_TRUE(added.empty()) << *added.begin();
            } else {
                ASSERT_EQ(added.size(), 1u);
                EXPECT_TRUE(isTemporaryName(*added.begin())) << *added.begin();
            }
            EXPECT_EQ(readFile(target), commit ? "old" : "new");
            if (commit)
                writer.commit();
        }
        EXPECT_EQ(entriesOf(env.home()), before);
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(orvalis_test::modeOf(target), 0644u);
    }
    ::umask(umask);
}

// A writer given an open folder writes there, even when the folder is renamed while it writes.
TEST_P(AtomicFileTest, AWriterIntoAnOpenFolderStaysInThatFolder)
{
    const std::string first = env.home() + "/primeira";
    const std::string second = env.home() + "/segunda";
    kplatform::makeFolders(first);
    const int folder = ::open(first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        kplatform::AtomicFileWriter writer(folder, "saida.p7s", 0640);
        ::close(folder);  // the writer holds its own
        writer.write("content", 7);
        ASSERT_EQ(::rename(first.c_str(), second.c_str()), 0);
        writer.commit();
    }
    EXPECT_EQ(entriesOf(second), std::set<std::string>{"saida.p7s"});
    EXPECT_EQ(readFile(second + "/saida.p7s"), "content");
    EXPECT_EQ(orvalis_test::modeOf(second + "/saida.p7s"), 0640u);
    EXPECT_FALSE(pathExists(first));
}

class StaleTemporariesTest : public TempEnvTest {};

// Only regular files named exactly as the writer names its temporary files go; links, folders and every
// other name stay, and a folder that is missing or cannot be read is no failure.
TEST_F(StaleTemporariesTest, OnlyRegularFilesOfTheWritersNamingAreRemoved)
{
    const std::string folder = env.home() + "/MY";
    kplatform::makeFolders(folder);
    for (const char* stale : {".tmp-abcdefABCD12", ".tmp-000000000000", ".tmp-ZZZZZZZZZZZZ"})
        writeFile(folder + "/" + stale, "half written");
    const std::set<std::string> kept = {".tmp-abcdefABCD1",   ".tmp-abcdefABCD123", ".tmp-abcdefABCD1_",
                                        ".tmp-abcdefABCD1\xc3\xa9", ".TMP-abcdefABCD12",  "x.tmp-abcdefABCD12",
                                        ".tmp-abcdefABCD12~", "00000001.der",       "lock",
                                        ".tmp-folderFolder",  ".tmp-linkLinkLink"};
    for (const std::string& name : kept) {
        if (name == ".tmp-folderFolder")
            kplatform::makeFolders(folder + "/" + name);
        else if (name == ".tmp-linkLinkLink")
            ASSERT_EQ(::symlink((env.home() + "/outside").c_str(), (folder + "/" + name).c_str()), 0);
        else
            writeFile(folder + "/" + name, "kept");
    }
    writeFile(env.home() + "/outside", "outside");

    kplatform::removeStaleTemporaries(folder);
    EXPECT_EQ(entriesOf(folder), kept);
    EXPECT_EQ(readFile(env.home() + "/outside"), "outside");
    kplatform::removeStaleTemporaries(env.home() + "/missing");
    kplatform::removeStaleTemporaries(env.home() + "/outside");
}

// A process of an ordinary user that is not dumpable (as the host is) can still name its unnamed
// file through /proc: the write neither fails nor falls back to a named temporary file.
class NonDumpableWriterTest : public TempEnvTest {};

TEST_F(NonDumpableWriterTest, AProcessOfAnotherUserWritesThroughAnUnnamedFile)
{
    const std::string shared = env.path("shared");
    kplatform::makeFolders(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const int folder = ::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    uid_t user = ::geteuid();
    gid_t group = ::getegid();
    if (user == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        user = nobody->pw_uid;
        group = nobody->pw_gid;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
            ::_exit(10);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0))
            ::_exit(11);
        try {
            kplatform::AtomicFileWriter writer(folder, "out", 0600);
            writer.write("secret", 6);
            if (!entriesOf(folder).empty())
                ::_exit(12);
            writer.commit();
        } catch (...) {
            ::_exit(13);
        }
        ::_exit(0);
    }
    ::close(folder);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(entriesOf(shared), std::set<std::string>{"out"});
    EXPECT_EQ(readFile(shared + "/out"), "secret");
    struct stat st{};
    ASSERT_EQ(::stat((shared + "/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
}

} // namespace
