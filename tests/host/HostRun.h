#pragma once
// Driving the built OrvaliserHost as a browser does.
#include "tests/support/TestEnv.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

// The 4-byte little-endian length prefix followed by the text.
std::string frame(const std::string& text);
std::string lengthPrefix(std::uint32_t size);

// The exact bytes answered to an empty request, in every mode.
extern const std::string kEmptyRequestAnswer;

// Exit code of a process that returned -1.
constexpr int kFailedExit = 255;

// Runs the host program at `program` with `args` after the program path.
orvalis_test::ProcessResult runHost(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& input);

// A program (the host, or one that execs it) started in the background with pipes for its standard input
// and output, for tests that look at the running process. One still running at destruction is killed.
class StartedHost {
public:
    explicit StartedHost(const std::vector<std::string>& argv);
    ~StartedHost();
    StartedHost(const StartedHost&) = delete;
    StartedHost& operator=(const StartedHost&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it has not ended yet; once it has, it is reaped and status() holds its wait status.
    bool running();
    // Writes the input and closes standard input.
    void send(const std::string& input);
    // Everything it writes to standard output until it ends; reaped afterwards.
    std::string output();
    // SIGKILL, then reaped.
    void kill();
    int status() const { return status_; }

private:
    void reap(int options);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
};

} // namespace host_test
