#include "commands/OutputTarget.h"

#include "platform/RegularFile.h"
#include "commands/SignedDataLayout.h"
#include "host/ProgramFile.h"
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "signer/ext/VaultStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

namespace OrvalisLibrary {
namespace {

constexpr int kMaxLinks = 40;

std::string joined(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? "" : folder) + "/" + name;
}

// The path with its links, "." and ".." resolved; the parts that do not exist are added to the resolved
// part that does. A final part that is a dangling link stays as it is.
std::string resolved(std::string path)
{
    if (path.empty())
        return path;
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real)
        return real.get();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string parent = kplatform::folderOfPath(path);
    if (parent == path)
        return path;
    const std::string base = resolved(parent);
    const std::string name = kplatform::nameOfPath(path);
    if (name.empty() || name == ".")
        return base;
    if (name == "..")
        return kplatform::folderOfPath(base);
    return joined(base, name);
}

bool inside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.empty())
        return false;
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Where the path is, and, when it is a link, every place the link leads to in turn. Empty when the
// links do not end.
std::vector<std::string> placesOf(const std::string& where)
{
    std::vector<std::string> places;
    std::string place = where;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        places.push_back(place);
        struct stat st;
        if (::lstat(place.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return places;
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(place.c_str(), &target[0], target.size());
        if (length <= 0 || std::size_t(length) >= target.size())
            return {};
        target.resize(std::size_t(length));
        place = resolved(target.front() == '/' ? target : joined(kplatform::folderOfPath(place), target));
    }
    return {};
}

// Whatever is at the path may be replaced: nothing, an empty regular file, or a CMS SignedData.
bool replaceable(const std::string& path, std::size_t existingLimit)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_size == 0)
        return true;
    Bytes existing;
    return kplatform::RegularFile(path).readAll(existingLimit, existing) && isCmsSignedData(existing);
}

} // namespace

std::vector<std::string> keptFolders()
{
    std::vector<std::string> folders = kestro::signer::ext::vaultKeptFolders();
    folders.push_back(kplatform::standin::rootFolder());
    folders.push_back(kplatform::settingsFolder());
    const std::string program = programFolder();
    if (!program.empty())
        folders.push_back(program);
    return folders;
}

bool mayWriteSignatureOutput(const std::string& path, std::size_t existingLimit)
{
    const std::string name = kplatform::nameOfPath(path);
    if (name.empty() || name == "." || name == "..")
        return false;
    try {
        const std::string where = joined(resolved(kplatform::folderOfPath(path)), name);
        const std::vector<std::string> places = placesOf(where);
        if (places.empty())
            return false;
        for (const std::string& kept : keptFolders()) {
            const std::string folder = resolved(kept);
            for (const std::string& place : places)
                if (inside(place, folder))
                    return false;
        }
        return replaceable(where, existingLimit);
    } catch (const std::exception&) {
        return false;  // a folder that cannot be named is taken as kept
    }
}

} // namespace OrvalisLibrary
