#pragma once
// The folders of the host's own files. Nothing inside them is ever a request's output, and nothing
// inside them is read as a request's content: a file there is taken as one that does not exist.
#include "platform/FileDescriptor.h"

#include <string>
#include <vector>

namespace OrvalisLibrary {

// The vault's and its key pieces' folders, the stores and key containers, the settings (with the
// registry hives), the program's own (program, dialog library, getmac, .ini, .log).
std::vector<std::string> keptFolders();

// The kept folders by their real paths, taken once; open files and folders are judged by theirs.
class KeptFolders {
public:
    KeptFolders();
    // True when the open file or folder lies in one of them (or is one), or when its real path or the
    // kept folders themselves cannot be told.
    bool hold(int fd) const;

private:
    std::vector<std::string> folders;
    bool unknown = false;
};

// A file named by a request, looked up once (links followed) and held open without reading it. One
// inside the kept folders is not held: it is taken as one that does not exist.
class RequestedFile {
public:
    RequestedFile(const std::string& path, const KeptFolders& kept);

    bool isHostData() const { return hostData; }
    // Something other than host data is there.
    bool exists() const { return file.isOpen(); }
    // The permission bits of what is there (0 when nothing is).
    unsigned mode() const;
    // A path that opens the same file again, for reading it ("" when nothing is there).
    std::string readablePath() const { return kplatform::reopenPathOf(file.get()); }

private:
    kplatform::FileDescriptor file;
    bool hostData = false;
};

} // namespace OrvalisLibrary
