#pragma once
// The host's own files and the places where other programs read settings or code. Nothing of the
// host's is ever a request's output or read as a request's content (a file there is taken as one that
// does not exist), and no output goes where another program would read it as settings.
#include <string>
#include <vector>

namespace OrvalisLibrary {

// The vault's and its key pieces' folders, the stores and key containers, the settings (with the
// registry hives), the program's own (program, dialog library, getmac, .ini, .log).
std::vector<std::string> keptFolders();

// The kept folders, the home folder and the XDG base folders by their real paths (for one that does not
// exist yet, the path it would have), taken once; open files and folders are judged by their real paths.
class KeptFolders {
public:
    KeptFolders();
    // True when the open file or folder is host data: it lies in a kept folder (or is one), or it is a
    // pending request's key file in the home folder; also when its real path or the folders cannot be told.
    bool hold(int fd) const;
    // True when no output may be written at `name` in the open folder `folder`: host data would be there,
    // the name would take the place of a kept folder or of a folder above one (existing or not), or the
    // place is read by other programs: below the home folder with a part that begins with ".", or inside
    // an XDG base folder (config, data, state, cache).
    bool refuseOutput(int folder, const std::string& name) const;

private:
    bool hostData(const std::string& real) const;
    bool dotPlace(const std::string& real) const;

    std::vector<std::string> folders;
    std::vector<std::string> baseFolders;
    std::string home;
    bool unknown = false;
};

} // namespace OrvalisLibrary
