#include "host/ConsoleCommand.h"

#include "Common/Headers/Log.h"

#include <boost/algorithm/string/trim.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace OrvalisLibrary {

namespace {

constexpr size_t kReadBlock = 4096;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions()
    {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

} // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::string runConsoleCommand(const std::string& commandLine, const ConsoleOutputCallback& callback)
{
    return runConsoleProgram(splitCommandLine(commandLine), callback);
}

std::string runConsoleProgram(const std::vector<std::string>& argv, const ConsoleOutputCallback& callback)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::string();
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    SpawnActions actions;
    if (!actions.ok() || ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0)
        return std::string();

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t child = -1;
    const int started = argv.empty() ? ENOENT : ::posix_spawn(&child, args[0], actions.get(), nullptr, args.data(), environ);
    writeEnd.reset();
    if (started != 0)
        std::exit(1);

    std::string output;
    char block[kReadBlock];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(block, static_cast<size_t>(n));
    }
    readEnd.reset();
    // The output has ended; the child is reaped if it has ended too, never waited for.
    ::waitpid(child, nullptr, WNOHANG);

    logInfo("lineRead from console - %v", output);
    boost::algorithm::trim(output);
    logInfoMessage("Aplicando parser");
    if (callback)
        callback(output);
    return output;
}

} // namespace OrvalisLibrary
