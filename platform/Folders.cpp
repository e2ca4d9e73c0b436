/*
 * Works out the user's folders from HOME, the account database and the XDG variables and files,
 * and adds path helpers and a routine that creates a chain of folders. profileFolder underlies
 * every default. The base folders take their XDG variable only when it holds an absolute path.
 * Desktop, documents and downloads read user-dirs.dirs in configFolder before falling back to a
 * folder under home. Nothing is cached: each call reads the environment and that file anew.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kplatform {
namespace {

// An unset variable and one set to the empty string both give "", so callers treat them alike.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The text of a double-quoted shell word: a backslash escapes "$", "`", "\"" and "\" and stands as
// itself before any other character.
std::string unquoted(const std::string& text)
{
    std::string out;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && std::strchr("$`\"\\", text[i + 1]))
            ++i;
        out += text[i];
    }
    return out;
}

// Reads one entry of ~/.config/user-dirs.dirs, e.g. XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::string userDir(const char* key)
{
    // A missing or unreadable file leaves the stream failed, so the loop ends at once and "" comes
    // back.
    std::ifstream in(configFolder() + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        // Only lines that begin exactly with the key and "=" count; a line whose value does not
        // end up absolute lets the search go on to later lines.
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        // Quotes are stripped only when both are present; for example "$HOME/Downloads" in quotes
        // loses them here and then becomes profileFolder() + "/Downloads".
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = unquoted(value.substr(1, value.size() - 2));
        if (value.compare(0, 5, "$HOME") == 0)
            value = profileFolder() + value.substr(5);
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return std::string();
}

std::string userDirOr(const char* key, const char* fallback)
{
    std::string dir = userDir(key);
    return dir.empty() ? profileFolder() + "/" + fallback : dir;
}

} // namespace

std::string profileFolder()
{
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()))
        return pw->pw_dir;
    return "/";
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the default under the home folder.
std::string baseFolder(const char* variable, const char* underHome)
{
    std::string v = env(variable);
    return v.empty() || v.front() != '/' ? profileFolder() + underHome : v;
}

} // namespace

std::string configFolder() { return baseFolder("XDG_CONFIG_HOME", "/.config"); }
std::string dataFolder() { return baseFolder("XDG_DATA_HOME", "/.local/share"); }
std::string stateFolder() { return baseFolder("XDG_STATE_HOME", "/.local/state"); }
std::string cacheFolder() { return baseFolder("XDG_CACHE_HOME", "/.cache"); }

std::string settingsFolder() { return configFolder() + "/Orvaliser"; }

std::string appDataFolder()
{
    std::string v = env("AppData");
    return v.empty() ? dataFolder() : v;
}

std::string desktopFolder() { return userDirOr("XDG_DESKTOP_DIR", "Desktop"); }
std::string documentsFolder() { return userDirOr("XDG_DOCUMENTS_DIR", "Documents"); }
std::string downloadsFolder() { return userDirOr("XDG_DOWNLOAD_DIR", "Downloads"); }

std::string folderOfPath(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    // "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string nameOfPath(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void makeFolders(const std::string& path, unsigned mode)
{
    if (path.empty())
        return;
    std::string::size_type pos = 0;
    while (pos != std::string::npos) {
        // Each pass ends the prefix at the next slash after pos, so "/a/b" tries "/a" then "/a/b".
        // Folders that already exist answer EEXIST and keep their own mode.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create folder " + part + ": " + std::strerror(errno));
    }
    struct stat st;
    // EEXIST also comes from a file standing in the way, so at the end the whole path must be a
    // folder.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("not a folder: " + path);
}

} // namespace kplatform
