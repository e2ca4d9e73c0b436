/*
 * Exports the entry; every call answers the same function-static GtkBackend.
 */
#include "promptui/GtkModule.h"

#include "promptui/GtkBackend.h"

extern "C" __attribute__((visibility("default"))) OrvalisDll::DialogBackend* orvalisGtkDialogBackend()
{
    static OrvalisDll::GtkBackend backend;
    return &backend;
}
