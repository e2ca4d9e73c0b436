#pragma once
// The library's own modules, installed beside it: opened by absolute path from the library's folder (never
// through the library search path).
#include "platform/SharedObject.h"

namespace OrvalisDll {

// The module of that file name beside this library; empty when it cannot be opened.
kplatform::SharedObject openOwnModule(const char* fileName);

} // namespace OrvalisDll
