// Loads the built dialog library and asks for one PIN on the display of DISPLAY; prints what came back.
// Usage: ui_smoke_driver [policy | hide | message | twice | file]  ("policy" switches the password policy
// on first, "hide" hides Cancel; "message" shows one message box, then prints the process's locale
// categories, a number and GTK's translation of two of its texts; "twice" asks for a PIN twice and a
// file once, for a run without a display; "file" runs the file-with-password dialog).
#include <dlfcn.h>
#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// What the library left of the process's locale, and what GTK's own texts read as.
void printLocale()
{
    std::printf("messages=%s numeric=%s ctype=%s number=%.1f\n", std::setlocale(LC_MESSAGES, nullptr),
                std::setlocale(LC_NUMERIC, nullptr), std::setlocale(LC_CTYPE, nullptr), 1.5);
    std::printf("[%s] [%s]\n", dgettext("gtk30", "Other Locations"), dgettext("gtk30", "Desktop"));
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
