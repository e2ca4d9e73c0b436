// Loads the built dialog library and asks for one PIN on the display of DISPLAY; prints what came back.
// Usage: ui_smoke_driver [policy | hide | message | twice | file]  ("policy" switches the password policy
// on first, "hide" hides Cancel; "message" shows one message box, printing GTK's translation of two of
// its texts as read inside the box, then the process's locale categories, a number, a system error text
// and the same two texts as the program reads them afterwards; "twice" asks for a PIN twice and a file
// once, for a run without a display; "file" runs the file-with-password dialog).
#include <dlfcn.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string gtkTexts()
{
    return std::string("[") + dgettext("gtk30", "Other Locations") + "] [" + dgettext("gtk30", "Desktop") + "]";
}

// What GTK's own texts read as while the box runs: an idle callback of GLib's main loop, which runs on
// the box's thread inside its loop. GLib is the one the library's GTK module uses (one copy per process).
std::string insideTexts;

int readInside(void*)
{
    insideTexts = gtkTexts();
    return 0;   // G_SOURCE_REMOVE
}

void watchInside()
{
    void* glib = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    auto idleAdd = glib ? reinterpret_cast<unsigned (*)(int (*)(void*), void*)>(::dlsym(glib, "g_idle_add")) : nullptr;
    if (idleAdd)
        idleAdd(readInside, nullptr);
}

// What the library left of the process's locale, and what the program's own texts read as.
void printLocale()
{
    if (!insideTexts.empty())
        std::printf("inside %s\n", insideTexts.c_str());
    std::printf("messages=%s numeric=%s ctype=%s number=%.1f\n", std::setlocale(LC_MESSAGES, nullptr),
                std::setlocale(LC_NUMERIC, nullptr), std::setlocale(LC_CTYPE, nullptr), 1.5);
    std::printf("[%s] %s\n", std::strerror(EACCES), gtkTexts().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    void* library = ::dlopen(ORVALIS_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load the dialog library: %s\n", ::dlerror());
        return 2;
    }
    auto setPolicy = reinterpret_cast<int (*)(int)>(::dlsym(library, "SetPasswordPolicy"));
    auto getUserPin = reinterpret_cast<int (*)(char*, const char*)>(::dlsym(library, "GetUserPin"));
    auto showMessage = reinterpret_cast<int (*)(const char*, const char*, unsigned)>(::dlsym(library, "ShowMessage"));
    auto getFilePath = reinterpret_cast<void (*)(char*)>(::dlsym(library, "GetFilePath"));
    if (!setPolicy || !getUserPin || !showMessage || !getFilePath)
        return 3;
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "message") == 0) {
        watchInside();
        std::printf("answer=%d\n", showMessage("Aviso", "Certificado já existe.", 0x40));
        printLocale();
        return 0;
    }
    if (std::strcmp(mode, "file") == 0) {
        auto getFileWithPassword = reinterpret_cast<int (*)(char*, char*)>(::dlsym(library, "GetFileWithPassword"));
        std::vector<char> path(2048, 0);
        std::vector<char> password(2048, 0);
        const int code = getFileWithPassword ? getFileWithPassword(path.data(), password.data()) : -1;
        std::printf("code=%d path=[%s]\n", code, path.data());
        return 0;
    }
    setPolicy(std::strcmp(mode, "policy") == 0 ? 1 : 0);
    const int rounds = std::strcmp(mode, "twice") == 0 ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        std::vector<char> pin(2049, 'x');
        pin.back() = '\0';
        const int code = getUserPin(pin.data(), std::strcmp(mode, "hide") == 0 ? "Entre com o PIN de teste;HIDE_CANCEL"
                                                                               : "Entre com o PIN de teste");
        std::printf("code=%d pin=[%s]\n", code, pin.data());
    }
    if (rounds == 2) {
        std::vector<char> path(2048, 0);
        std::strcpy(path.data(), "/tmp/a.pfx");
        getFilePath(path.data());
        std::printf("path=[%s]\n", path.data());
    }
    return 0;
}
