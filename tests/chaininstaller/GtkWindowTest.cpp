// One run of the real GTK window: its own Xvfb, xdotool presses the button, the chain is installed and
// a screenshot of the finished window (ImageMagick's import) is not blank.
#include "tests/chaininstaller/ChainTestSupport.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using orvalis_test::installed;
using orvalis_test::runShell;

// A child process started with fork/exec and stopped (SIGTERM) when the object goes.
class Child {
public:
    Child(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env)
    {
        pid = ::fork();
        if (pid == 0) {
            for (const auto& one : env)
                ::setenv(one.first.c_str(), one.second.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(&a[0]);
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    pid_t pid = -1;
};

// Polls until `done` or about `seconds` have passed.
template <class Done>
bool waitFor(Done done, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A display number whose lock and socket are free.
int freeDisplay()
{
    for (int n = 90 + int(::getpid() % 200);; ++n) {
        if (!orvalis_test::pathExists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !orvalis_test::pathExists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    }
}

class GtkWindowTest : public orvalis_test::TempEnvTest {};

TEST_F(GtkWindowTest, ButtonPressedWithXdotoolInstallsAndTheWindowIsDrawn)
{
    ASSERT_TRUE(installed("Xvfb", "xvfb"));
    ASSERT_TRUE(installed("xdotool", "xdotool"));
    ASSERT_TRUE(installed("import", "imagemagick"));
    ASSERT_TRUE(installed("convert", "imagemagick"));

    net_test::LoopbackServer server(env.root());
    net_test::addToRootStore(net_test::serverCerts().trusted.issuers().back());
    runShell("mkdir -p '" + env.path("config/Orvaliser") + "'");
    orvalis_test::writeFile(env.path("config/Orvaliser/chain-installer"),
                            "server=localhost:" + std::to_string(server.port(net_test::LoopbackServer::Trusted)) + "\n");
    const chain_test::Chain chain = chain_test::makeChain("Janela");
    orvalis_test::writeFile(server.filesFolder() + "/janela.p7b",
                            chain_test::p7b({chain.issuing, chain.intermediate, chain.root}, env.root()));
    orvalis_test::writeFile(server.filesFolder() + "/Chains.xml", "<Chains><C file=\"janela.p7b\"/></Chains>");

    const int number = freeDisplay();
    const std::string display = ":" + std::to_string(number);
    Child xvfb({"Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {});
    ASSERT_TRUE(waitFor([&] { return orvalis_test::pathExists("/tmp/.X11-unix/X" + std::to_string(number)); }, 20))
        << "Xvfb did not start";
    const std::string withDisplay = "DISPLAY=" + display + " ";

    Child installer({ORVALIS_KESTROCHA_BIN}, {{"DISPLAY", display}});
    std::string window;
    ASSERT_TRUE(waitFor([&] {
        window = runShell(withDisplay + "xdotool search --name 'Instalador de cadeias Orvalis'").out;
        return !window.empty();
    }, 60)) << "the window did not appear";
    window = window.substr(0, window.find('\n'));
    runShell(withDisplay + "xdotool windowfocus --sync " + window);

    // The button is centred at the top of the window.
    const auto geometry = runShell(withDisplay + "xdotool getwindowgeometry --shell " + window).out;
    const auto width = std::stoi(geometry.substr(geometry.find("WIDTH=") + 6));
    runShell(withDisplay + "xdotool mousemove --window " + window + " " + std::to_string(width / 2) + " 36 click 1");

    ASSERT_TRUE(waitFor([] { return chain_test::certificateFiles("CA") == 2; }, 120)) << "the chain was not installed";
    EXPECT_TRUE(installer.running());
    std::this_thread::sleep_for(std::chrono::seconds(1));   // the last updates reach the window
    EXPECT_EQ(chain_test::verifyAgainstStores(chain.issuing, env.root()), "");

    const std::string shot = std::string(ORVALIS_BINARY_DIR) + "/chaininstaller-window.png";
    const auto taken = runShell(withDisplay + "import -window " + window + " '" + shot + "'");
    ASSERT_EQ(taken.exitCode, 0) << taken.err;
    // More than a handful of colours: text, a filled progress bar and the button are drawn.
    const auto colours = runShell("convert '" + shot + "' -format %k info:");
    ASSERT_EQ(colours.exitCode, 0) << colours.err;
    EXPECT_GT(std::atoi(colours.out.c_str()), 10) << colours.out;
}

} // namespace
