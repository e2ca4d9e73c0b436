#pragma once
// A private environment for one test: HOME, XDG folders, TMPDIR and SOFTHSM2_CONF all point into a
// fresh temporary folder that is removed afterwards (kept when ORVALIS_KEEP_TEST_DIRS is set).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvalis_test {

class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::string& root() const { return root_; }
    std::string home() const { return root_ + "/home"; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string softhsmTokens() const { return root_ + "/softhsm-tokens"; }

private:
    std::string root_;
    std::map<std::string, std::string> saved_;
    std::vector<std::string> unset_;
};

// Base fixture: every test of a derived fixture runs inside its own TempEnv.
class TempEnvTest : public ::testing::Test {
protected:
    TempEnv env;
};

struct ProcessResult {
    int exitCode = -1;        // exit status, or 128 + signal
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
    long maxResidentKiB = 0;  // the process's peak resident memory (ru_maxrss)
};

// Runs a program (no shell) with the given standard input and the current environment plus `extraEnv`.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = std::string(),
                         const std::map<std::string, std::string>& extraEnv = {});

// While one lives, the programs that runProcess starts cannot override file modes, so a folder made
// read-only binds them also when the tests run as root (setpriv drops the capabilities that would).
class ModesBindPrograms {
public:
    ModesBindPrograms();
    ~ModesBindPrograms();
    ModesBindPrograms(const ModesBindPrograms&) = delete;
    ModesBindPrograms& operator=(const ModesBindPrograms&) = delete;
};

// Runs a command line through /bin/sh -c; for driving outside tools (openssl, keytool, pkcs11-tool).
ProcessResult runShell(const std::string& commandLine, const std::string& input = std::string());

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool toolAvailable(const std::string& program);
// Whether an outside tool is there: a program on PATH, or a file when `tool` holds a '/'. When it is
// not, the failure names the Debian package that brings it; a test that needs a tool fails without it,
// never skips:  ASSERT_TRUE(orvalis_test::installed("pkcs11-tool", "opensc"));
::testing::AssertionResult installed(const std::string& tool, const std::string& package);
// The permission bits of a file or folder (a failed test expectation when it is missing).
unsigned modeOf(const std::string& path);
bool pathExists(const std::string& path);

} // namespace orvalis_test
