// The GTK backend on a real X display: an Xvfb of its own, the PIN dialog driven by xdotool.
// Typed text and Enter return the text; Escape and the close box cancel; a refused password shows the
// error box.
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int stdoutFd)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The extra variables take the place of the same names in the current environment.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced = replaced || extra.compare(0, name.size(), name) == 0;
        if (!replaced)
            envText.push_back(entry);
    }
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (const std::string& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int devnull = ::open("/dev/null", O_RDWR);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : devnull, 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(devnull);
    return rc == 0 ? pid : -1;
}

// The driver program asking for one PIN; its output is read when it ends.
class Driver {
public:
    Driver(const std::string& display, const std::string& mode = std::string(),
           const std::vector<std::string>& extraEnv = {})
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv = {UI_SMOKE_DRIVER};
        if (!mode.empty())
            argv.push_back(mode);
        std::vector<std::string> environment = {"DISPLAY=" + display, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
        environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
        pid_ = spawn(argv, environment, fds[1]);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Driver()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    bool started() const { return pid_ > 0; }
    // Everything printed until the driver ends (at most 30 s, and 30 s more to exit), and its exit status.
    std::string finish(int& exitCode)
    {
        std::string text;
        const auto until = Clock::now() + std::chrono::seconds(30);
        char buffer[4096];
        while (Clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // A driver still running at the deadline (a dialog left open) is stopped and counts as failed.
        int status = 0;
        pid_t ended = 0;
        const auto exitBy = Clock::now() + std::chrono::seconds(30);   // the leak check at exit takes a while
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < exitBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended == pid_)
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            exitCode = -1;
        }
        pid_ = -1;
        return text;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class GtkSmokeTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            ASSERT_TRUE(orvalis_test::toolAvailable(tool))
                << tool << " is missing: install the Debian package " << (tool[0] == 'X' ? "xvfb" : "xdotool");
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    }

    std::string xdotool(const std::string& args)
    {
        const auto r = orvalis_test::runShell("DISPLAY=" + xvfb.display() + " timeout 20 xdotool " + args);
        EXPECT_EQ(r.exitCode, 0) << "xdotool " << args << ": " << r.err;
        return r.out;
    }

    // The window with this exact title, focused (no window manager runs: windowfocus, not windowactivate).
    std::string focusWindow(const std::string& title)
    {
        // A window that goes while xdotool walks the window tree (a chooser just closed) fails the search
        // with BadWindow: search again.
        const std::string search = "search --sync --onlyvisible --name '^" + title + "$'";
        orvalis_test::ProcessResult found;
        for (int attempt = 0; attempt < 5; ++attempt) {
            found = orvalis_test::runShell("DISPLAY=" + xvfb.display() + " timeout 20 xdotool " + search);
            if (found.exitCode == 0)
                break;
        }
        EXPECT_EQ(found.exitCode, 0) << "xdotool " << search << ": " << found.err;
        std::string id = found.out.substr(0, found.out.find('\n'));
        xdotool("windowfocus --sync " + id);
        return id;
    }

    // What a window manager sends when the close box is clicked.
    void clickCloseBox(const std::string& windowId)
    {
        Display* display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(windowId);
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
    }

    std::string finish(Driver& driver)
    {
        int code = -1;
        std::string out = driver.finish(code);
        EXPECT_EQ(code, 0) << out;
        return out;
    }

    orvalis_test::XvfbServer xvfb;
};

TEST_F(GtkSmokeTest, TypedTextAndEnterReturnIt)
{
    Driver driver(xvfb.display());
    ASSERT_TRUE(driver.started());
    focusWindow("Orvalis");
    xdotool("type --delay 30 'Senha1x'");
    xdotool("key Return");
    EXPECT_EQ(finish(driver), "code=0 pin=[Senha1x]\n");
}

TEST_F(GtkSmokeTest, EscapeAndCloseBoxCancel)
{
    {
        Driver driver(xvfb.display());
        ASSERT_TRUE(driver.started());
        focusWindow("Orvalis");
        xdotool("type --delay 30 'abc'");
        xdotool("key Escape");
        EXPECT_EQ(finish(driver), "code=0 pin=[]\n");
    }
    {
        Driver driver(xvfb.display());
        ASSERT_TRUE(driver.started());
        const std::string window = focusWindow("Orvalis");
        xdotool("type --delay 30 'abc'");
        clickCloseBox(window);
        EXPECT_EQ(finish(driver), "code=0 pin=[]\n");
    }
}

TEST_F(GtkSmokeTest, HiddenCancelMakesEscapeAndCloseBoxInert)
{
    Driver driver(xvfb.display(), "hide");
    ASSERT_TRUE(driver.started());
    const std::string window = focusWindow("Orvalis");
    xdotool("type --delay 30 'ab'");
    xdotool("key Escape");
    clickCloseBox(window);
    xdotool("type --delay 30 'c'");
    xdotool("key Return");
    EXPECT_EQ(finish(driver), "code=0 pin=[abc]\n");
}

TEST_F(GtkSmokeTest, RefusedPasswordShowsTheErrorBox)
{
    Driver driver(xvfb.display(), "policy");
    ASSERT_TRUE(driver.started());
    focusWindow("Orvalis");
    xdotool("type --delay 30 'fraca'");
    xdotool("key Return");
    // The policy refuses the password: the error box comes up over the dialog; Enter closes it.
    focusWindow("Erro");
    xdotool("key Return");
    xdotool("search --sync --onlyvisible --name '^Orvalis$'");
    focusWindow("Orvalis");
    xdotool("type --delay 30 'Forte123'");
    xdotool("key Return");
    EXPECT_EQ(finish(driver), "code=0 pin=[Forte123]\n");
}

// The file-with-password dialog shows the end of a long chosen path (the file's name), not its start:
// two paths that differ only in the name look different, two that differ only in the first folder look
// the same (screenshots compared with ImageMagick). A second "Procurar..." whose Save chooser is cancelled
// leaves that choice shown and in force: OK then opens the chosen file.
TEST_F(GtkSmokeTest, FileFieldShowsTheEndOfTheChosenPath)
{
    ASSERT_TRUE(orvalis_test::installed("import", "imagemagick"));
    ASSERT_TRUE(orvalis_test::installed("compare", "imagemagick"));
    const std::string middle = "/Documentos de certificados digitais/pasta com um nome bem comprido/mais uma pasta/";
    const std::vector<std::string> paths = {env.path("um") + middle + "certificado-A.pfx",
                                            env.path("um") + middle + "certificado-B.pfx",
                                            env.path("do") + middle + "certificado-A.pfx"};
    std::vector<std::string> shots;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_EQ(orvalis_test::runShell("mkdir -p \"$(dirname '" + path + "')\"").exitCode, 0);
        orvalis_test::writeFile(path, orvalis_test::standardPki().person.pkcs12("Arquivo123"));
        // GTK's file chooser leaves GIO's blocks (no frame pointers to tell them) until the process ends.
        const char* asan = std::getenv("ASAN_OPTIONS");
        Driver driver(xvfb.display(), "file", {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"});
        ASSERT_TRUE(driver.started());
        const std::string dialog = focusWindow("Orvalis");
        xdotool("key Return");   // the dialog opens with the focus on "Procurar..."
        const std::string chooser = focusWindow("Abrir");
        xdotool("key ctrl+l");
        xdotool("type --delay 5 '" + path + "'");
        // Enter may first take the location's completion; the chooser goes once a file is chosen. A loaded
        // machine may need several tries.
        const auto shown = [&](const std::string& title) {
            return orvalis_test::runShell("DISPLAY=" + xvfb.display() + " xdotool search --onlyvisible --name '^" +
                                          title + "$'")
                       .exitCode == 0;
        };
        for (int i = 0; i < 40 && shown("Abrir"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            orvalis_test::runShell("DISPLAY=" + xvfb.display() + " xdotool windowfocus --sync " + chooser + " key Return");
        }
        ASSERT_FALSE(shown("Abrir")) << "the file chooser did not take the typed path";
        // "Procurar..." again (it keeps the focus), and its Save chooser cancelled.
        focusWindow("Orvalis");
        xdotool("key Return");
        focusWindow("Salvar como");
        xdotool("key Escape");
        for (int i = 0; i < 40 && shown("Salvar como"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_FALSE(shown("Salvar como")) << "Escape did not cancel the Save chooser";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shots.push_back(env.path("file" + std::to_string(shots.size()) + ".png"));
        const auto shot = orvalis_test::runShell("DISPLAY=" + xvfb.display() + " import -window " + dialog + " '" +
                                                 shots.back() + "'");
        ASSERT_EQ(shot.exitCode, 0) << shot.err;
        focusWindow("Orvalis");
        xdotool("key Tab");   // from "Procurar..." to the password field
        xdotool("type --delay 30 'Arquivo123'");
        xdotool("key Return");
        EXPECT_EQ(finish(driver), "code=0 path=[" + path + "]\n");
    }
    // compare prints the number of differing pixels on standard error.
    const auto differing = [&](std::size_t a, std::size_t b) {
        return std::atol(orvalis_test::runShell("compare -metric AE '" + shots[a] + "' '" + shots[b] + "' null:").err.c_str());
    };
    EXPECT_GT(differing(0, 1), 0) << "the file names are not shown";
    EXPECT_EQ(differing(0, 2), 0) << "the start of the path is shown";
}

// The file-with-password dialog opens with the focus on "Procurar...", not on the read-only path field:
// Space at once opens the file chooser.
TEST_F(GtkSmokeTest, SpaceOnTheNewFileDialogOpensTheChooser)
{
    // GTK's file chooser leaves GIO's blocks (no frame pointers to tell them) until the process ends.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Driver driver(xvfb.display(), "file", {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"});
    ASSERT_TRUE(driver.started());
    focusWindow("Orvalis");
    xdotool("key space");
    focusWindow("Abrir");
    xdotool("key Escape");
    focusWindow("Orvalis");
    xdotool("key Escape");
    EXPECT_EQ(finish(driver), "code=0 path=[]\n");
}

// In a pt_BR session GTK's own texts inside a dialog are Portuguese (UTF-8), while the process's locale
// stays "C" in every category: after the dialog the program's system error texts and message lookups are
// still English (not Portuguese, nor mangled by the "C" character type). The same holds when no dialog
// can be made (no display). The locale is compiled into the test's folder (localedef, LOCPATH).
TEST_F(GtkSmokeTest, GtkSpeaksTheSessionLanguageAndLeavesTheRestOfTheLocale)
{
    ASSERT_TRUE(orvalis_test::installed("localedef", "libc-bin"));
    ASSERT_TRUE(orvalis_test::installed("/usr/share/i18n/locales/pt_BR", "locales"));
    ASSERT_TRUE(orvalis_test::installed("/usr/share/locale/pt_BR/LC_MESSAGES/gtk30.mo", "libgtk-3-common"));
    ASSERT_TRUE(orvalis_test::installed("/usr/share/locale/pt_BR/LC_MESSAGES/libc.mo", "libc-l10n"));
    const std::string locales = env.path("locale");
    const auto made = orvalis_test::runShell("mkdir -p '" + locales + "' && localedef -i pt_BR -f UTF-8 '" + locales +
                                             "/pt_BR.UTF-8'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string after = "messages=C numeric=C ctype=C number=1.5\n[Permission denied] [Other Locations] [Desktop]\n";
    const std::vector<std::vector<std::string>> sessions = {
        {"LANG=pt_BR.UTF-8"},
        {"LANG=C", "LC_MESSAGES=pt_BR.UTF-8"},
    };
    for (const std::vector<std::string>& session : sessions) {
        SCOPED_TRACE(session.back());
        std::vector<std::string> environment = {"LOCPATH=" + locales, "LC_ALL=", "LANGUAGE="};
        environment.insert(environment.end(), session.begin(), session.end());
        Driver driver(xvfb.display(), "message", environment);
        ASSERT_TRUE(driver.started());
        focusWindow("Aviso");
        xdotool("key Return");
        EXPECT_EQ(finish(driver), "answer=1\ninside [Outros locais] [Área de trabalho]\n" + after);
    }
    const auto noDisplay = orvalis_test::runShell("env -u DISPLAY -u WAYLAND_DISPLAY -u ORVALIS_DIALOG_SCRIPT LOCPATH='" +
                                                  locales + "' LC_ALL= LANGUAGE= LANG=pt_BR.UTF-8 '" +
                                                  std::string(UI_SMOKE_DRIVER) + "' message");
    EXPECT_EQ(noDisplay.exitCode, 0) << noDisplay.err;
    EXPECT_EQ(noDisplay.out, "answer=1\n" + after);
}

// Without a display no dialog can be made, every time, and GTK's start is not tried again (a second
// try would warn on standard error).
TEST(GtkNoDisplayTest, EveryDialogFailsQuietly)
{
    orvalis_test::TempEnv env;
    const auto r = orvalis_test::runShell("env -u DISPLAY -u WAYLAND_DISPLAY -u ORVALIS_DIALOG_SCRIPT '" +
                                          std::string(UI_SMOKE_DRIVER) + "' twice");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("code=1400 pin=["), 0u) << r.out;
    EXPECT_NE(r.out.find("\ncode=1400 pin=["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\npath=[]\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

} // namespace
