#pragma once
// Where the system keeps and finds the user's files. Everything derives from HOME and the XDG
// variables, so a test redirects it all by setting them.
#include <string>

namespace kplatform {

std::string profileFolder();    // $HOME
std::string desktopFolder();    // XDG_DESKTOP_DIR, else $HOME/Desktop
std::string documentsFolder();  // XDG_DOCUMENTS_DIR, else $HOME/Documents
std::string downloadsFolder();  // XDG_DOWNLOAD_DIR, else $HOME/Downloads
std::string appDataFolder();    // the Windows "AppData\Roaming": $AppData, else $XDG_DATA_HOME, else ~/.local/share
std::string configFolder();     // $XDG_CONFIG_HOME, else ~/.config
std::string dataFolder();       // $XDG_DATA_HOME, else ~/.local/share
std::string stateFolder();      // $XDG_STATE_HOME, else ~/.local/state
std::string cacheFolder();      // $XDG_CACHE_HOME, else ~/.cache
std::string settingsFolder();   // the host's settings (and registry stand-in): configFolder() + "/Orvaliser"

// A path's folder ("." when it names none, "/" for a name at the root) and its last part.
std::string folderOfPath(const std::string& path);
std::string nameOfPath(const std::string& path);

// Creates `path` and its missing parents; folders this call creates get `mode` (0700 for private ones).
// Throws std::runtime_error when a folder cannot be made.
void makeFolders(const std::string& path, unsigned mode = 0700);

} // namespace kplatform
