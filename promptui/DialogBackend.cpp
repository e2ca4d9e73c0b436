#include "promptui/DialogBackend.h"

#include "promptui/GtkBackend.h"
#ifdef ORVALIS_TEST_BACKEND
#include "promptui/ScriptedBackend.h"
#endif

#include <cstdlib>

namespace OrvalisDll {

int box::closedAnswer(unsigned style)
{
    switch (style & buttonMask) {
    case okCancel: return idCancel;
    case yesNo: return idNo;
    default: return idOk;
    }
}

DialogBackend& dialogBackend()
{
#ifdef ORVALIS_TEST_BACKEND
    const char* script = std::getenv("ORVALIS_DIALOG_SCRIPT");
    if (script && *script) {
        static ScriptedBackend scripted;
        return scripted;
    }
#endif
    static GtkBackend gtk;
    return gtk;
}

} // namespace OrvalisDll
