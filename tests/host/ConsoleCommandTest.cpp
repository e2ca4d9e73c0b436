#include "host/ConsoleCommand.h"

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

using namespace OrvalisLibrary;

namespace {

struct Collector {
    int calls = 0;
    std::string text;
    ConsoleOutputCallback callback()
    {
        return [this](const std::string& output) {
            ++calls;
            text = output;
        };
    }
};

} // namespace

TEST(ConsoleCommandTest, CallbackGetsTrimmedStandardOutputOnce)
{
    Collector c;
    const std::string out = runConsoleProgram({"/bin/printf", "  first line\\nsecond\\r\\n\\n"}, c.callback());
    EXPECT_EQ(out, "first line\nsecond");
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.text, out);
}

TEST(ConsoleCommandTest, SilentChildGivesEmptyText)
{
    Collector c;
    EXPECT_EQ(runConsoleProgram({"/bin/true"}, c.callback()), "");
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.text, "");
}

TEST(ConsoleCommandTest, NoShellIsInvolved)
{
    Collector c;
    EXPECT_EQ(runConsoleCommand("/bin/echo $(id) ; `id` | x", c.callback()), "$(id) ; `id` | x");
    EXPECT_EQ(runConsoleCommand("/bin/echo \"two  blanks\" /FO CSV", c.callback()), "two  blanks /FO CSV");
}

TEST(ConsoleCommandTest, StandardInputIsEmptyAndStandardErrorIsDiscarded)
{
    Collector c;
    // cat would wait forever on an inherited terminal or pipe; a child flooding standard error must not block.
    EXPECT_EQ(runConsoleProgram({"/bin/cat"}, c.callback()), "");
    EXPECT_EQ(runConsoleProgram({"/bin/sh", "-c", "head -c 2000000 /dev/zero >&2; echo only-out"}, c.callback()),
              "only-out");
}

TEST(ConsoleCommandTest, LongOutputIsCollectedWhole)
{
    Collector c;
    const std::string out = runConsoleProgram({"/usr/bin/seq", "1", "100000"}, c.callback());
    EXPECT_EQ(out, orvalis_test::runProcess({"/usr/bin/seq", "1", "100000"}).out.substr(0, out.size()));
    EXPECT_EQ(out.size() + 1, orvalis_test::runProcess({"/usr/bin/seq", "1", "100000"}).out.size());
}

TEST(ConsoleCommandTest, ChildThatClosesItsOutputIsNotWaitedFor)
{
    // The child prints its pid, closes its output and lingers: the runner returns at the end of the output.
    Collector c;
    const std::string out =
        runConsoleProgram({"/bin/sh", "-c", "echo $$; exec >&-; exec sleep 120"}, c.callback());
    ASSERT_FALSE(out.empty());
    const pid_t child = static_cast<pid_t>(std::stoi(out));
    std::ifstream stat("/proc/" + out + "/stat");
    std::string pidField, name, state;
    stat >> pidField >> name >> state;
    EXPECT_TRUE(state == "S" || state == "R") << "child state '" << state << "'";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(ConsoleCommandTest, SplitsCommandLines)
{
    EXPECT_EQ(splitCommandLine("getmac /FO CSV /nh"), (std::vector<std::string>{"getmac", "/FO", "CSV", "/nh"}));
    EXPECT_EQ(splitCommandLine("  \"/a b/getmac\"  x\t\"\" "), (std::vector<std::string>{"/a b/getmac", "x", ""}));
    EXPECT_TRUE(splitCommandLine("   ").empty());
}

using ConsoleCommandDeathTest = ::testing::Test;

TEST_F(ConsoleCommandDeathTest, ProgramThatCannotStartEndsTheProcessWithCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runConsoleCommand("/nonexistent/getmac /FO CSV", nullptr), ::testing::ExitedWithCode(1), "");
    // A bare name is not looked up in the search path.
    EXPECT_EXIT(runConsoleCommand("echo hello", nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(runConsoleCommand("", nullptr), ::testing::ExitedWithCode(1), "");
}
