#include "tests/host/HostRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace host_test {

const std::string kEmptyRequestAnswer = std::string("\x1D\0\0\0", 4) + "{ \"error\": \"Mensagem vazia\" }";

std::string lengthPrefix(std::uint32_t size)
{
    std::string prefix;
    for (int i = 0; i < 4; ++i)
        prefix += static_cast<char>((size >> (8 * i)) & 0xFF);
    return prefix;
}

std::string frame(const std::string& text)
{
    return lengthPrefix(static_cast<std::uint32_t>(text.size())) + text;
}

orvalis_test::ProcessResult runHost(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& input)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return orvalis_test::runProcess(argv, input);
}

StartedHost::StartedHost(const std::vector<std::string>& argv)
{
    int input[2];
    int output[2];
    if (argv.empty() || ::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("StartedHost: no program or no pipe");
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("StartedHost: no pipe");
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    in_ = input[1];
    out_ = output[0];
    if (pid_ < 0) {
        ::close(in_);
        ::close(out_);
        throw std::runtime_error("StartedHost: fork failed");
    }
}

StartedHost::~StartedHost()
{
    if (running())
        kill();
    if (in_ >= 0)
        ::close(in_);
    if (out_ >= 0)
        ::close(out_);
}

void StartedHost::reap(int options)
{
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, options);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) {
        status_ = status;
        pid_ = -1;
    }
}

bool StartedHost::running()
{
    if (pid_ > 0)
        reap(WNOHANG);
    return pid_ > 0;
}

void StartedHost::send(const std::string& input)
{
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = ::write(in_, input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(in_);
    in_ = -1;
}

std::string StartedHost::output()
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    if (pid_ > 0)
        reap(0);
    return text;
}

void StartedHost::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
}

} // namespace host_test
