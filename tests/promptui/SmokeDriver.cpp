// Loads the built dialog library and asks for one PIN on the display of DISPLAY; prints what came back.
// Usage: ui_smoke_driver [policy | hide]  ("policy" switches the password policy on first, "hide" hides
// Cancel).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    void* library = ::dlopen(ORVALIS_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load the dialog library: %s\n", ::dlerror());
        return 2;
    }
    auto setPolicy = reinterpret_cast<int (*)(int)>(::dlsym(library, "SetPasswordPolicy"));
    auto getUserPin = reinterpret_cast<int (*)(char*, const char*)>(::dlsym(library, "GetUserPin"));
    if (!setPolicy || !getUserPin)
        return 3;
    const char* mode = argc > 1 ? argv[1] : "";
    setPolicy(std::strcmp(mode, "policy") == 0 ? 1 : 0);
    std::vector<char> pin(2048, 'x');
    const int code = getUserPin(pin.data(), std::strcmp(mode, "hide") == 0 ? "Entre com o PIN de teste;HIDE_CANCEL"
                                                                           : "Entre com o PIN de teste");
    std::printf("code=%d pin=[%s]\n", code, pin.data());
    return 0;
}
