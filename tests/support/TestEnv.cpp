/*
 * Process and filesystem helpers for tests. TempEnv makes a private folder under the starting
 * TMPDIR, saves the listed environment variables and points HOME, TMPDIR, the XDG folders and
 * SOFTHSM2_CONF into that folder, restoring them when destroyed. Every child started by runProcess
 * inherits these settings through environ. runProcess spawns the child with three pipes and pumps
 * them through poll; runShell, toolAvailable and installed build on it. While any
 * ModesBindPrograms lives and the process runs as root, commands are prefixed with setpriv so that
 * file modes bind.
 */
#include "tests/support/TestEnv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvalis_test {
namespace {

// These variables are saved before TempEnv changes any of them and restored by its destructor.
const char* const kVariables[] = {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "SOFTHSM2_CONF", "AppData", "APPDATA",
                                  "DISPLAY", "WAYLAND_DISPLAY"};

std::string baseTempFolder()
{
    // The folder the test run started in, not one a previous TempEnv set.
    static const std::string base = [] {
        const char* t = std::getenv("TMPDIR");
        return std::string(t && *t ? t : "/tmp");
    }();
    return base;
}

void makeDir(const std::string& p, mode_t mode)
{
    // chmod follows creation so the mode does not depend on the umask; it is applied only to the
    // final folder, and its result is not checked.
    boost::filesystem::create_directories(p);
    ::chmod(p.c_str(), mode);
}

// A depth counter, not a flag, so nested ModesBindPrograms scopes keep the setpriv prefix until
// the outermost one ends.
int modesBindDepth = 0;

} // namespace

ModesBindPrograms::ModesBindPrograms()
{
    // Only a root run needs setpriv, so only then is it required; the counter rises either way.
    if (::geteuid() == 0) {
        EXPECT_TRUE(installed("setpriv", "util-linux"));
    }
    ++modesBindDepth;
}

ModesBindPrograms::~ModesBindPrograms() { --modesBindDepth; }

TempEnv::TempEnv()
{
    std::string pattern = baseTempFolder() + "/orvalis-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    root_ = buf.data();

    for (const char* name : kVariables) {
        // Variables that were set are saved with their values, and unset ones are recorded, so the
        // destructor brings back exactly the earlier state.
        if (const char* v = std::getenv(name))
            saved_[name] = v;
        else
            unset_.push_back(name);
    }
    makeDir(home(), 0700);
    makeDir(path("config"), 0700);
    makeDir(path("data"), 0700);
    makeDir(path("cache"), 0700);
    makeDir(path("state"), 0700);
    makeDir(path("runtime"), 0700);
    makeDir(path("tmp"), 0700);
    makeDir(softhsmTokens(), 0700);
    // The SoftHSM2 configuration keeps tokens inside the temporary folder; SOFTHSM2_CONF is
    // pointed at it below.
    writeFile(path("softhsm2.conf"), "directories.tokendir = " + softhsmTokens() +
                                         "\nobjectstore.backend = file\nlog.level = ERROR\n");

    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TMPDIR", path("tmp").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", path("cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", path("runtime").c_str(), 1);
    ::setenv("SOFTHSM2_CONF", path("softhsm2.conf").c_str(), 1);
    ::unsetenv("AppData");
    ::unsetenv("APPDATA");
    // The host finds the real dialog library beside it: no test may show a window on the user's display.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

TempEnv::~TempEnv()
{
    for (const auto& kv : saved_)
        ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    for (const auto& name : unset_)
        ::unsetenv(name.c_str());
    // Setting ORVALIS_KEEP_TEST_DIRS keeps the folder for inspection; the environment is restored
    // either way.
    if (!std::getenv("ORVALIS_KEEP_TEST_DIRS")) {
        boost::system::error_code ec;
        // Undo read-only modes a test may have set, then remove everything.
        runShell("chmod -R u+rwx '" + root_ + "' 2>/dev/null");
        boost::filesystem::remove_all(root_, ec);
    }
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& extraEnv)
{
    if (argv.empty())
        throw std::invalid_argument("runProcess: empty argument list");
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. dup2 onto 0, 1 and 2 gives the
    // child its own ends without that flag.
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<std::string> envStrings;
    // An extraEnv key replaces the same key in environ instead of adding a second entry.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        if (!extraEnv.count(key))
            envStrings.push_back(entry);
    }
    for (const auto& kv : extraEnv)
        envStrings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    // As root under ModesBindPrograms, setpriv removes the capabilities that let root ignore file
    // modes and ownership.
    if (modesBindDepth > 0 && ::geteuid() == 0)
        args.insert(args.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
    std::vector<char*> argp;
    for (auto& s : args)
        argp.push_back(&s[0]);
    argp.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Spawning failed, so the parent's remaining ends are closed before throwing.
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }

    // Feed standard input and drain both outputs together so no side can block.
    ProcessResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    // With no input, stdin closes at once and the child reads end of file.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored above, so a child that exits without reading all its input makes write
    // fail; that closes stdin instead of killing the test.
    int outFd = outPipe[0], errFd = errPipe[0];
    char buf[65536];
    // The loop runs until stdin is closed and both outputs have reached end of file or an error.
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // stdin is closed after the last byte is written or on a write error, which ends
                // the child's input.
                if (w < 0 || written == input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
            } else {
                ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
                if (r > 0) {
                    (fds[i].fd == outFd ? result.out : result.err).append(buf, size_t(r));
                } else if (r == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    (fds[i].fd == outFd ? outFd : errFd) = -1;
                }
            }
        }
    }
    int status = 0;
    struct rusage usage{};
    // wait4 is retried on EINTR and also gives the peak resident size for maxResidentKiB.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.maxResidentKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

ProcessResult runShell(const std::string& commandLine, const std::string& input)
{
    // The command line is passed whole to /bin/sh -c, so quoting is up to the caller.
    return runProcess({"/bin/sh", "-c", commandLine}, input);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("write failed " + path);
}

unsigned modeOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the
    // file type.
    return st.st_mode & 07777;
}

bool pathExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool toolAvailable(const std::string& program)
{
    // command -v succeeds only when the name resolves in the shell's PATH.
    return runShell("command -v '" + program + "' >/dev/null 2>&1").exitCode == 0;
}

::testing::AssertionResult installed(const std::string& tool, const std::string& package)
{
    // A name containing '/' is checked as a file path; any other name is looked up on PATH.
    const bool isFile = tool.find('/') != std::string::npos;
    if (isFile ? pathExists(tool) : toolAvailable(tool))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tool << (isFile ? " does not exist" : " is not on PATH")
                                         << ": install the Debian package " << package;
}

} // namespace orvalis_test
