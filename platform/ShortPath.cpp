/*
 * Answers GetShortPathNameA by checking with stat that the path exists and copying it unchanged.
 */
#include "platform/ShortPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size)
{
    if (!longPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct stat st{};
    if (::stat(longPath, &st) != 0) {
        SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::size_t length = std::strlen(longPath);
    // A null or short buffer gets the size needed: 9 for an 8-character path.
    if (!shortPath || size < length + 1)
        return DWORD(length + 1);
    std::memcpy(shortPath, longPath, length + 1);
    return DWORD(length);
}
