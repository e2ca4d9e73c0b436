// The built host never leaves a core file: started with core files allowed, it drops the limit to 0
// (soft and hard) before it reads its request.
#include "tests/host/HostRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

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

    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const std::string host = ORVALIS_HOST_BIN;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", "ulimit -c unlimited && exec \"$0\" \"$1\"", host.c_str(),
                "chrome-extension://orvaliserextensionid/", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);

    // Nothing is written yet: the host is waiting for its frame while the limit is read.
    const std::string hostFile = realPath(host);
    std::pair<std::string, std::string> limits;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exeOf(pid) == hostFile) {
            limits = coreLimits(pid);
            if (limits.first == "0" && limits.second == "0")
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the host ended before its request";
    EXPECT_EQ(limits.first, "0") << "soft limit";
    EXPECT_EQ(limits.second, "0") << "hard limit";

    // Then it answers as always.
    const std::string request = frame("{\"action\":\"getVersion\"}");
    EXPECT_EQ(::write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ::close(input[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer, frame("{\"result\":\"1.2.6.2\"}\n"));
}
