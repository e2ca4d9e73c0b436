#include "commands/KeptFolders.h"

#include "host/ProgramFile.h"
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "signer/ext/VaultStorage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

namespace OrvalisLibrary {
namespace {

std::string realPathOrEmpty(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// The real path of a folder that may not exist yet: its nearest existing ancestor's real path with the
// missing parts added ("." and ".." among them applied as text). Looped, never recursive.
std::string realFolderPath(const std::string& folder)
{
    std::string existing = folder;
    std::vector<std::string> missing;  // last part first
    std::string real = realPathOrEmpty(existing);
    while (real.empty()) {
        while (existing.size() > 1 && existing.back() == '/')
            existing.pop_back();
        const std::string parent = kplatform::folderOfPath(existing);
        if (parent == existing)
            return existing;
        missing.push_back(kplatform::nameOfPath(existing));
        existing = parent;
        real = realPathOrEmpty(existing);
    }
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        if (part->empty() || *part == ".")
            continue;
        if (*part == "..")
            real = kplatform::folderOfPath(real);
        else
            real = (real == "/" ? "" : real) + "/" + *part;
    }
    return real;
}

bool inside(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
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

KeptFolders::KeptFolders()
{
    try {
        for (const std::string& folder : keptFolders()) {
            if (!folder.empty())
                folders.push_back(realFolderPath(folder));
        }
    } catch (const std::exception&) {
        unknown = true;  // folders that cannot be named: everything is taken as kept
    }
}

bool KeptFolders::hold(int fd) const
{
    const std::string real = kplatform::realPathOf(fd);
    if (unknown || real.empty())
        return true;
    for (const std::string& folder : folders) {
        if (inside(real, folder))
            return true;
    }
    return false;
}

RequestedFile::RequestedFile(const std::string& path, const KeptFolders& kept)
{
    if (path.empty())
        return;
    file.reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (file.isOpen() && kept.hold(file.get())) {
        file.reset();
        hostData = true;
    }
}

unsigned RequestedFile::mode() const
{
    struct stat st{};
    return file.isOpen() && ::fstat(file.get(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

} // namespace OrvalisLibrary
