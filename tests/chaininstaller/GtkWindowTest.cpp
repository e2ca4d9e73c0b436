// Runs of the real GTK window, each on its own Xvfb: xdotool presses the button, the chain is installed
// and a screenshot of the finished window (ImageMagick's import) is not blank; a long failure text is
// shown whole (the window grows) and can be selected and copied (read back with xclip); a very long one
// scrolls inside the window, which stays lower than the screen.
#include "tests/chaininstaller/ChainTestSupport.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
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

class GtkWindowTest : public orvalis_test::TempEnvTest {
protected:
    // The installer's window on a display of its own, found by its title.
    struct Screen {
        orvalis_test::XvfbServer xvfb{"800x600x24"};
        std::string display = xvfb.display();
        std::string run(const std::string& command) const { return runShell("DISPLAY=" + display + " " + command).out; }
    };

    static std::string findWindow(const Screen& screen)
    {
        std::string window;
        waitFor([&] {
            window = screen.run("xdotool search --name 'Instalador de cadeias Orvalis'");
            return !window.empty();
        }, 60);
        return window.substr(0, window.find('\n'));
    }

    // The loopback HTTPS server, trusted and named in the installer's settings; answers its port.
    std::string useLoopbackServer()
    {
        server = std::make_unique<net_test::LoopbackServer>(env.root());
        net_test::addToRootStore(net_test::serverCerts().trusted.issuers().back());
        const std::string port = std::to_string(server->port(net_test::LoopbackServer::Trusted));
        runShell("mkdir -p '" + env.path("config/Orvaliser") + "'");
        orvalis_test::writeFile(env.path("config/Orvaliser/chain-installer"), "server=localhost:" + port + "\n");
        return port;
    }

    static std::pair<int, int> size(const Screen& screen, const std::string& window)
    {
        const std::string geometry = screen.run("xdotool getwindowgeometry --shell " + window);
        return {std::stoi(geometry.substr(geometry.find("WIDTH=") + 6)),
                std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7))};
    }

    std::unique_ptr<net_test::LoopbackServer> server;
};

TEST_F(GtkWindowTest, ButtonPressedWithXdotoolInstallsAndTheWindowIsDrawn)
{
    ASSERT_TRUE(installed("Xvfb", "xvfb"));
    ASSERT_TRUE(installed("xdotool", "xdotool"));
    ASSERT_TRUE(installed("import", "imagemagick"));
    ASSERT_TRUE(installed("convert", "imagemagick"));

    useLoopbackServer();
    const chain_test::Chain chain = chain_test::makeChain("Janela");
    orvalis_test::writeFile(server->filesFolder() + "/janela.p7b",
                            chain_test::p7b({chain.issuing, chain.intermediate, chain.root}, env.root()));
    orvalis_test::writeFile(server->filesFolder() + "/Chains.xml", "<Chains><C file=\"janela.p7b\"/></Chains>");

    Screen screen;
    ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";
    const std::string withDisplay = "DISPLAY=" + screen.display + " ";

    Child installer({ORVALIS_KESTROCHA_BIN}, {{"DISPLAY", screen.display}});
    const std::string window = findWindow(screen);
    ASSERT_FALSE(window.empty()) << "the window did not appear";
    screen.run("xdotool windowfocus --sync " + window);

    // The button is centred at the top of the window.
    screen.run("xdotool mousemove --window " + window + " " + std::to_string(size(screen, window).first / 2) +
               " 36 click 1");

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

// A long failure text wraps: the window keeps its width and grows downwards, and the whole text can be
// selected and copied. One of about 4,000 characters scrolls inside the window past about ten lines, so
// the window stays lower than the screen.
TEST_F(GtkWindowTest, TheWholeFailureTextIsShownAndCanBeCopied)
{
    ASSERT_TRUE(installed("Xvfb", "xvfb"));
    ASSERT_TRUE(installed("xdotool", "xdotool"));
    ASSERT_TRUE(installed("xclip", "xclip"));
    ASSERT_TRUE(installed("import", "imagemagick"));

    const std::string port = useLoopbackServer();
    struct Case {
        int parts;            // of the chain file's name
        std::size_t length;   // of the failure text, at least
        const char* shot;
    };
    for (const Case& c : {Case{6, 300, "chaininstaller-failure.png"}, Case{78, 4000, "chaininstaller-long-failure.png"}}) {
        SCOPED_TRACE(c.shot);
        // The longest failure the installer gives: a chain file the server does not have, whose long name
        // (blanks and accents, percent-encoded in the path) is part of the text.
        std::string name, encoded;
        for (int i = 0; i < c.parts; ++i) {
            name += "Autoridade Certificadora Ação " + std::to_string(i) + " ";
            encoded += "Autoridade%20Certificadora%20A%C3%A7%C3%A3o%20" + std::to_string(i) + "%20";
        }
        name += "v5.p7b";
        encoded += "v5.p7b";
        orvalis_test::writeFile(server->filesFolder() + "/Chains.xml", "<Chains><C file=\"" + name + "\"/></Chains>");
        const std::string expected = "Não foi possível efetuar instalação de cadeias. Erro: localhost:(404) " + port +
                                     "/PelvaFiles/certificados/" + encoded + ": Unreachable";
        ASSERT_GE(expected.size(), c.length);

        Screen screen;
        ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";
        Child installer({ORVALIS_KESTROCHA_BIN}, {{"DISPLAY", screen.display}});
        const std::string window = findWindow(screen);
        ASSERT_FALSE(window.empty()) << "the window did not appear";
        screen.run("xdotool windowfocus --sync " + window);
        const auto before = size(screen, window);
        screen.run("xdotool mousemove --window " + window + " " + std::to_string(before.first / 2) + " 36 click 1");

        // A click into the text, Ctrl+A and Ctrl+C copy all of it, once the run has ended with the failure.
        std::string copied;
        waitFor([&] {
            screen.run("xdotool mousemove --window " + window + " 40 80 click 1 key ctrl+a key ctrl+c");
            copied = screen.run("timeout 5 xclip -o -selection clipboard -t UTF8_STRING");
            return copied == expected;
        }, 20);
        EXPECT_EQ(copied, expected);
        EXPECT_TRUE(installer.running());

        // The text wraps over several lines: the window keeps its width and grows downwards, never as high
        // as the screen.
        const auto after = size(screen, window);
        const std::string display = screen.run("xdotool getdisplaygeometry");   // "WIDTH HEIGHT"
        const int screenHeight = std::atoi(display.substr(display.find(' ') + 1).c_str());
        ASSERT_GT(screenHeight, 0) << display;
        EXPECT_EQ(after.first, before.first);
        EXPECT_GT(after.second, before.second + 40);
        EXPECT_LT(after.second, screenHeight);

        const std::string shot = std::string(ORVALIS_BINARY_DIR) + "/" + c.shot;
        const auto taken = runShell("DISPLAY=" + screen.display + " import -window " + window + " '" + shot + "'");
        EXPECT_EQ(taken.exitCode, 0) << taken.err;
    }
}

} // namespace
