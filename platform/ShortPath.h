#pragma once
// Short (8.3) file names do not exist here: GetShortPathNameA answers an existing path unchanged.
#include "platform/WinBase.h"

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;

// Copies `longPath` into `shortPath` (`size` bytes with the terminating zero) and answers its length;
// a buffer too small answers the size needed (zero included) and copies nothing. A path that does not
// exist answers 0 with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when a part of it is not a folder).
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);
