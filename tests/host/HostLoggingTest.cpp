// The host's log: set up from the ini beside a copy of the program, written only when the ini enables it.
#include "tests/host/HostRun.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace host_test;
namespace fs = boost::filesystem;

namespace {

const std::string kOrigin = "chrome-extension://orvaliserextensionid/";
const std::string kInvalid = "Process OrvalyserHost.exe - Invaild message -  KestroSigner.exe";

class HostLoggingTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        dir = env.path("app");
        fs::create_directories(dir);
        program = dir + "/OrvaliserHost";
        fs::copy_file(ORVALIS_HOST_BIN, program);
        fs::permissions(program, fs::owner_all);
    }

    void writeIni(const std::string& text) { orvalis_test::writeFile(program + ".ini", text); }
    std::string logPath() const { return program + ".log"; }
    bool logExists() const { return fs::exists(logPath()); }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(orvalis_test::readFile(logPath()));
        // The answer's own line feed leaves an empty line after "Write message to client".
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }

    // Runs the copy from inside its own folder, with a fixed host and user name for the log lines.
    orvalis_test::ProcessResult run(const std::vector<std::string>& args, const std::string& input)
    {
        std::vector<std::string> argv{"/usr/bin/env", "-C", dir, "HOSTNAME=testhost", "USER=tester", program};
        argv.insert(argv.end(), args.begin(), args.end());
        return orvalis_test::runProcess(argv, input);
    }

    std::set<std::string> folderEntries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string dir;
    std::string program;
};

// "host user - date time,ms --> ( INFO) - message"
const std::regex kLine(R"(^testhost tester - \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} --> \( INFO\) - (.*)$)");

std::string messageOf(const std::string& line)
{
    std::smatch m;
    return std::regex_match(line, m, kLine) ? m[1].str() : "<bad line: " + line + ">";
}

} // namespace

TEST_F(HostLoggingTest, EnabledLogHasTheLinesOfAPassAndStandardOutputOnlyTheFrame)
{
    writeIni("[CertLog]\nLogLevel=1\n");
    const auto result = run({kOrigin}, frame("{\"action\":\"getVersion\"}"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, frame("{\"result\":\"1.2.6.2\"}\n"));

    ASSERT_TRUE(logExists());
    struct stat st {};
    ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto lines = logLines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(messageOf(lines[0]), "Parameter number (2)");
    EXPECT_EQ(messageOf(lines[1]), "Parameter (" + program + ")");
    EXPECT_EQ(messageOf(lines[2]), "Parameter (" + kOrigin + ")");
    EXPECT_EQ(messageOf(lines[3]), "Bytes in console 23");
    EXPECT_EQ(messageOf(lines[4]), "Bytes read from console 23");
    EXPECT_EQ(messageOf(lines[5]), "Read console {\"action\":\"getVersion\"}");
    int pendingStarts = 0;
    bool wroteAnswer = false;
    for (const auto& line : lines) {
        const std::string message = messageOf(line);
        EXPECT_NE(message.rfind("<bad line", 0), 0u) << line;
        // The "%s" format of the read step writes no line of its own: its text begins the next one.
        if (message.rfind("Read message from client %s", 0) == 0) {
            ++pendingStarts;
            EXPECT_GT(message.size(), std::string("Read message from client %s").size()) << line;
        }
        if (message.find("Write message to client {\"result\":\"1.2.6.2\"}") != std::string::npos)
            wroteAnswer = true;
    }
    EXPECT_EQ(pendingStarts, 1);
    EXPECT_TRUE(wroteAnswer);
    // Nothing but the program, its ini and its log in the folder it ran in.
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"OrvaliserHost", "OrvaliserHost.ini", "OrvaliserHost.log"}));
}

TEST_F(HostLoggingTest, InvalidMessageLineCarriesThePendingReadText)
{
    writeIni("[CertLog]\nLogLevel=-1\nLogPath=/elsewhere/\n");
    const auto result = run({kOrigin}, frame("not json"));
    EXPECT_EQ(result.exitCode, kFailedExit);
    EXPECT_EQ(result.out, "");
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(messageOf(lines.back()), "Read message from client %s" + kInvalid);
}

TEST_F(HostLoggingTest, LoggingOffWritesNoFile)
{
    for (const std::string& ini : {std::string("[CertLog]\nLogLevel=0\n"), std::string()}) {
        fs::remove(program + ".ini");
        if (!ini.empty())
            writeIni(ini);
        const auto result = run({kOrigin}, "");
        EXPECT_EQ(result.out, kEmptyRequestAnswer);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_FALSE(logExists()) << ini;
    }
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"OrvaliserHost"}));
}

TEST_F(HostLoggingTest, BadIniEndsWithMinusOneAndNoAnswer)
{
    const std::vector<std::string> inis = {
        "[CertLog]\nLogPath=/tmp\n",          // no LogLevel
        "[CertLog]\nLogLevel=verbose\n",      // not an integer
        "[CertLog\nLogLevel=1\n",             // not INI
        "[Other]\nLogLevel=1\n",
    };
    for (const std::string& ini : inis) {
        writeIni(ini);
        const auto result = run({kOrigin}, frame("{\"action\":\"getVersion\"}"));
        EXPECT_EQ(result.exitCode, kFailedExit) << ini << result.err;
        EXPECT_EQ(result.out, "") << ini;
    }
    // An ini that cannot be read at all.
    fs::remove(program + ".ini");
    fs::create_directory(program + ".ini");
    const auto result = run({kOrigin}, "");
    EXPECT_EQ(result.exitCode, kFailedExit) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(HostLoggingTest, ExistingLogFileIsNarrowedTo0600AndAppended)
{
    orvalis_test::writeFile(logPath(), "earlier line\n");
    ::chmod(logPath().c_str(), 0644);
    writeIni("[CertLog]\nLogLevel=1\n");
    run({kOrigin}, "");
    struct stat st {};
    ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(messageOf(lines[1]), "Parameter number (2)");
    // The empty answer is written without a log line, so the pending read text never appears.
    EXPECT_EQ(messageOf(lines.back()), "Empty request");
}

TEST_F(HostLoggingTest, ArgumentCannotRedirectTheLog)
{
    writeIni("[CertLog]\nLogLevel=1\n");
    const std::string elsewhere = env.path("elsewhere.log");
    const auto result = run({"--default-log-file=" + elsewhere}, "");
    EXPECT_EQ(result.out, kEmptyRequestAnswer);
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(logExists());
}
