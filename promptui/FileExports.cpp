// The file-dialog exports. No exception leaves them.
#include "promptui/Exports.h"

#include "promptui/FileDialogs.h"

extern "C" {

void GetFilePath(char* path)
{
    try {
        OrvalisDll::getFilePath(path);
    } catch (...) {
    }
}

void GetMutipleFilePaths(char* folderOut, char** namesOut)
{
    try {
        OrvalisDll::getMultipleFilePaths(folderOut, namesOut);
    } catch (...) {
    }
}

} // extern "C"
