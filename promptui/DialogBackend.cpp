/*
 * Picks the backend on each call: the scripted one only in test builds with a non-empty
 * ORVALIS_DIALOG_SCRIPT, otherwise one GTK backend shared by all callers.
 */
#include "promptui/DialogBackend.h"

#include "promptui/LazyGtkBackend.h"
#ifdef ORVALIS_TEST_BACKEND
#include "promptui/ScriptedBackend.h"
#endif

#include <cstdlib>

namespace OrvalisDll {

DialogBackend& dialogBackend()
{
#ifdef ORVALIS_TEST_BACKEND
    const char* script = std::getenv("ORVALIS_DIALOG_SCRIPT");
    if (script && *script) {
        static ScriptedBackend scripted;
        return scripted;
    }
#endif
    static LazyGtkBackend gtk;
    return gtk;
}

} // namespace OrvalisDll
