// A host killed in the middle of writing a large attached signature leaves the output's folder exactly
// as it was: the output is written into an unnamed file that gets a name only once complete.
#include "tests/files/FilesSupport.h"
#include "tests/host/HostRun.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using files_test::base64;
using files_test::item;
using files_test::list;
using files_test::request;
using orvalis_test::writeFile;

constexpr off_t kContentSize = off_t(900) << 20;

// Every entry of a folder with its type, mode, size and modification time.
std::map<std::string, std::string> folderState(const std::string& folder)
{
    std::map<std::string, std::string> state;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    EXPECT_TRUE(dir) << folder;
    while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
        const std::string name = entry->d_name;
        struct stat st{};
        if (name == "." || name == ".." || ::lstat((folder + "/" + name).c_str(), &st) != 0)
            continue;
        state[name] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return state;
}

// Whether the process opened its descriptor `fd` for writing.
bool openForWriting(pid_t pid, const std::string& fd)
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) == 0)
            return (std::strtoul(line.c_str() + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// The descriptor through which the process writes a file in `folder`, and how much that file holds;
// -1 when it has none.
std::pair<int, off_t> writerInto(pid_t pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
    while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
        char target[4096];
        const std::string link = fds + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string path = n > 0 ? std::string(target, std::size_t(n)) : std::string();
        struct stat st{};
        if (path.rfind(folder + "/", 0) == 0 && ::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            openForWriting(pid, entry->d_name))
            return {std::atoi(entry->d_name), st.st_size};
    }
    return {-1, 0};
}

class SignFilesKillTest : public orvalis_test::TempEnvTest {};

TEST_F(SignFilesKillTest, AHostKilledWhileItWritesAnAttachedSignatureLeavesTheFolderAsItWas)
{
    const std::string work = env.path("work");
    ASSERT_EQ(orvalis_test::runShell("mkdir -p '" + work + "'").exitCode, 0);
    files_test::Signer signer(env.path("pki"));
    // Only the signature's structure counts for the attached output: one made over a small file will do.
    const std::string small = work + "/pequeno.txt";
    writeFile(small, "conteúdo");
    const std::string signature = signer.detachedSignature(small);
    const std::string content = work + "/imagem.iso";
    {
        const int fd = ::open(content.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, kContentSize), 0);
        ::close(fd);
    }
    // An earlier signature where the output goes: it must keep its content.
    const std::string output = content + ".attach.p7s";
    writeFile(output, signature);
    const auto before = folderState(work);

    host_test::StartedHost host({ORVALIS_HOST_BIN, "chrome-extension://orvaliserextensionid/"});
    host.send(host_test::frame(files_test::compact(request(list(item(content, "attached", base64(signature), "", output))))));

    // Wait for the write to begin, then kill the host 0.4 s into it (sooner should it be half done).
    std::pair<int, off_t> writer{-1, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (writer.first < 0 && host.running() && std::chrono::steady_clock::now() < deadline) {
        writer = writerInto(host.pid(), work);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(writer.first, 0) << "the host never began to write";
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < killAt && writer.second < kContentSize / 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = writerInto(host.pid(), work);
        ASSERT_EQ(now.first, writer.first) << "the write ended before the kill";
        writer = now;
    }
    host.kill();
    EXPECT_TRUE(WIFSIGNALED(host.status()) && WTERMSIG(host.status()) == SIGKILL) << host.status();
    EXPECT_GT(writer.second, 0);
    EXPECT_LT(writer.second, kContentSize);

    EXPECT_EQ(folderState(work), before);
    EXPECT_EQ(orvalis_test::readFile(output), signature);
}

} // namespace
