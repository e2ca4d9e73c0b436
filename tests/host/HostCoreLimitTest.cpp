// The built host never leaves a core file: started with core files allowed, it drops the limit to 0
// (soft and hard) before it reads its request; and it is not dumpable.
#include "tests/host/HostRun.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace host_test;

namespace {

class HostCoreLimitTest : public orvalis_test::TempEnvTest {};

// The soft and hard values of "Max core file size" in /proc/<pid>/limits; "" once the process is gone.
std::pair<std::string, std::string> coreLimits(pid_t pid)
{
    const std::string name = "Max core file size";
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::pair<std::string, std::string> limits;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0) {
            std::istringstream fields(line.substr(name.size()));
            fields >> limits.first >> limits.second;
        }
    }
    return limits;
}

std::string exeOf(pid_t pid)
{
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

TEST_F(HostCoreLimitTest, CoreLimitIsZeroWhileTheRequestIsAwaited)
{
    // The shell can raise the limit here; otherwise the test would prove nothing.
    ASSERT_EQ(orvalis_test::runShell("ulimit -c unlimited && ulimit -H -c").out, "unlimited\n");

    const std::string host = ORVALIS_HOST_BIN;
    StartedHost started({"/bin/sh", "-c", "ulimit -c unlimited && exec \"$0\" \"$1\"", host,
                         "chrome-extension://orvaliserextensionid/"});

    // Nothing is written yet: the host is waiting for its frame while the limit is read.
    const std::string hostFile = realPath(host);
    std::pair<std::string, std::string> limits;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exeOf(started.pid()) == hostFile) {
            limits = coreLimits(started.pid());
            if (limits.first == "0" && limits.second == "0")
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(started.running()) << "the host ended before its request";
    EXPECT_EQ(limits.first, "0") << "soft limit";
    EXPECT_EQ(limits.second, "0") << "hard limit";

    // Then it answers as always.
    started.send(frame("{\"action\":\"getVersion\"}"));
    const std::string answer = started.output();
    const int status = started.status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer, frame("{\"result\":\"1.2.6.2\"}\n"));
}

// The host is not dumpable: where the system pipes core dumps to a program the limit does not stop a dump,
// and a process of the same user could attach to the host or read its memory and environment while a PIN
// is in it. Its /proc entries then belong to root, not to the user who started it. Run as root, the test
// starts it as "nobody"; run as another user, that user is the one locked out.
TEST_F(HostCoreLimitTest, AWaitingHostStartedByAnotherUserKeepsItsProcEntriesFromThatUser)
{
    std::vector<std::string> asUser;
    uid_t user = ::geteuid();
    if (user == 0) {
        ASSERT_TRUE(orvalis_test::installed("setpriv", "util-linux"));
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        user = nobody->pw_uid;
        asUser = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                  "--clear-groups", "--"};
    }
    auto startedAsUser = [&asUser](const std::vector<std::string>& program) {
        std::vector<std::string> argv = asUser;
        argv.insert(argv.end(), program.begin(), program.end());
        return std::make_unique<StartedHost>(argv);
    };
    const std::string host = ORVALIS_HOST_BIN;
    // A program that is not readable is never dumpable: the user can read the host, so only the host's own
    // step can make its entries root's.
    {
        auto readable = startedAsUser({"test", "-r", host});
        readable->output();
        EXPECT_TRUE(WIFEXITED(readable->status()) && WEXITSTATUS(readable->status()) == 0) << host;
    }

    // Looked at the same way, a waiting program of the user has the user's entries, the host root's (the
    // /proc/PID folder itself shows who runs the process, whatever it is).
    const std::vector<std::string> entries = {"/environ", "/mem", "/maps", "/fd", "/status"};
    auto owners = [&entries](pid_t pid) {
        std::vector<long> found;
        for (const std::string& entry : entries) {
            struct stat st{};
            found.push_back(::stat(("/proc/" + std::to_string(pid) + entry).c_str(), &st) == 0 ? long(st.st_uid) : -1);
        }
        return found;
    };
    auto ownersOnceStarted = [&owners](StartedHost& started, const std::string& program, long expected) {
        const std::string file = realPath(program);
        std::vector<long> found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && started.running()) {
            if (exeOf(started.pid()) == file) {
                found = owners(started.pid());
                if (std::all_of(found.begin(), found.end(), [expected](long owner) { return owner == expected; }))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(started.running()) << program << " ended before its input";
        return found;
    };
    const std::string cat = orvalis_test::runShell("command -v cat").out;
    auto plain = startedAsUser({"cat"});
    EXPECT_EQ(ownersOnceStarted(*plain, cat.substr(0, cat.size() - 1), long(user)),
              std::vector<long>(entries.size(), long(user)));

    auto started = startedAsUser({host, "chrome-extension://orvaliserextensionid/"});
    EXPECT_EQ(ownersOnceStarted(*started, host, 0), std::vector<long>(entries.size(), 0L));
    std::string realUser;
    std::ifstream status("/proc/" + std::to_string(started->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0)
            std::istringstream(line.substr(4)) >> realUser;
    }
    EXPECT_EQ(realUser, std::to_string(user)) << "runs as the user";

    // It answers as always.
    started->send(frame("{\"action\":\"getVersion\"}"));
    EXPECT_EQ(started->output(), frame("{\"result\":\"1.2.6.2\"}\n"));
    EXPECT_TRUE(WIFEXITED(started->status()) && WEXITSTATUS(started->status()) == 0) << started->status();
}
