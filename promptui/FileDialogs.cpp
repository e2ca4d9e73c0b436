#include "promptui/FileDialogs.h"

#include "host/base/TextConversion.h"
#include "platform/Folders.h"
#include "promptui/DialogBackend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace OrvalisDll {

namespace {

bool isUtf8(const std::string& text)
{
    try {
        OrvalisLibrary::wideStringConverter.from_bytes(text);
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

// A chosen path that can be handed back whole.
bool usablePath(const std::string& path)
{
    return !path.empty() && path.size() < kMaxPath && isUtf8(path);
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What the Save dialog starts with: the given folder, else (none given, or not there) the documents
// folder, else the home folder, never the current one (the program's); then the given name when it is a
// valid file name. A folder alone ends with "/".
std::string saveProposal(const std::string& given)
{
    const std::string name = kplatform::nameOfPath(given);
    std::string folder = given.substr(0, given.size() - name.size());  // with its "/", or empty
    if (folder.empty() || !isFolder(folder)) {
        const std::string documents = kplatform::documentsFolder();
        folder = (isFolder(documents) ? documents : kplatform::profileFolder()) + "/";
    }
    return isWindowsFileName(name) ? folder + name : folder;
}

} // namespace

bool isWindowsFileName(const std::string& name)
{
    if (name.empty() || name.front() == ' ' || name.back() == ' ')
        return false;
    for (unsigned char c : name) {
        if ((c >= 1 && c <= 31) || std::strchr("<>:\"/\\|", c) != nullptr)
            return false;
    }
    if (name.back() == '.')
        return name == "." || name == "..";
    return true;
}

void getFilePath(char* path)
{
    if (!path)
        return;
    DialogBackend& backend = dialogBackend();
    const std::string given(path);
    std::string chosen;
    if (given.empty()) {
        if (backend.chooseOpenFile(chosen) && usablePath(chosen))
            std::memcpy(path, chosen.c_str(), chosen.size() + 1);
        return;
    }
    // A proposal of kMaxPath bytes or more is refused like a cancelled Save dialog.
    if (given.size() < kMaxPath) {
        if (backend.chooseSaveFile(saveProposal(given), chosen) && usablePath(chosen)) {
            std::memset(path, 0, kMaxPath);
            std::memcpy(path, chosen.c_str(), chosen.size() + 1);
            return;
        }
    }
    std::memset(path, 0, std::max(kMaxPath, given.size()));
}

void getMultipleFilePaths(char* folderOut, char** namesOut)
{
    if (!folderOut || !namesOut)
        return;
    std::vector<std::string> paths;
    if (!dialogBackend().chooseOpenFiles(paths) || paths.empty())
        return;
    std::string folder;
    std::string names;
    for (const std::string& path : paths) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || !isUtf8(path))
            return;
        const std::string itsFolder = path.substr(0, slash + 1);
        const std::string name = path.substr(slash + 1);
        if (name.empty() || name.find('|') != std::string::npos)
            return;
        if (folder.empty())
            folder = itsFolder;
        else if (itsFolder != folder)
            return;
        names += name + "|";
    }
    if (folder.size() >= kMaxPath)
        return;
    std::memcpy(folderOut, folder.c_str(), folder.size() + 1);
    // The caller owns the block and releases it with delete[].
    char* block = new char[names.size() + 1]();
    std::memcpy(block, names.data(), names.size());
    *namesOut = block;
}

} // namespace OrvalisDll
