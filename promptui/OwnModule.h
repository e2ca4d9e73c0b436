#pragma once
// The library's own modules, installed beside it: opened by absolute path from the library's folder (never
// through the library search path).
#include "platform/SharedObject.h"

namespace OrvalisDll {

// The module of that file name beside this library; empty when it cannot be opened, and the log (the
// host's, when the library runs in it) then names `what` with dlerror()'s text.
kplatform::SharedObject openOwnModule(const char* fileName, const char* what);

} // namespace OrvalisDll
