#pragma once
// The GTK module libOrvaliserHostUIGtk.so: the GTK backend in a shared object of its own, installed beside
// the dialog library, which opens it on the first window it shows. It exports one function, the entry.
#include "promptui/DialogBackend.h"

namespace OrvalisDll {

constexpr const char* kGtkModuleFile = "libOrvaliserHostUIGtk.so";
constexpr const char* kGtkModuleEntry = "orvalisGtkDialogBackend";

// The entry: the module's one backend, alive until the process ends.
using GtkModuleEntry = DialogBackend* (*)();

} // namespace OrvalisDll
