#include "commands/KeptFolders.h"

#include "host/ProgramFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "signer/ext/PendingKeyPair.h"
#include "signer/ext/VaultStorage.h"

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

std::string joined(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? "" : folder) + "/" + name;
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
        for (const std::string& folder : {kplatform::configFolder(), kplatform::dataFolder(), kplatform::stateFolder(),
                                          kplatform::cacheFolder()})
            baseFolders.push_back(realFolderPath(folder));
        home = realFolderPath(kestro::signer::ext::homeFolder());
    } catch (const std::exception&) {
        unknown = true;  // folders that cannot be named: everything is taken as kept
    }
}

bool KeptFolders::hostData(const std::string& real) const
{
    for (const std::string& folder : folders) {
        if (inside(real, folder))
            return true;
    }
    return kplatform::folderOfPath(real) == home && kestro::signer::ext::isRequestKeyPairName(kplatform::nameOfPath(real));
}

bool KeptFolders::dotPlace(const std::string& real) const
{
    if (real.size() <= home.size() || !inside(real, home))
        return false;
    for (std::size_t at = home == "/" ? 0 : home.size(); at != std::string::npos; at = real.find('/', at + 1)) {
        if (at + 1 < real.size() && real[at + 1] == '.')
            return true;
    }
    return false;
}

bool KeptFolders::hold(int fd) const
{
    const std::string real = kplatform::realPathOf(fd);
    return unknown || real.empty() || hostData(real);
}

bool KeptFolders::refuseOutput(int folder, const std::string& name) const
{
    const std::string real = kplatform::realPathOf(folder);
    if (unknown || real.empty())
        return true;
    const std::string output = joined(real, name);
    if (hostData(output) || dotPlace(output))
        return true;
    for (const std::string& kept : folders) {
        if (inside(kept, output))
            return true;  // a kept folder, or one above it, existing or to be
    }
    for (const std::string& base : baseFolders) {
        if (inside(output, base))
            return true;
    }
    return false;
}

} // namespace OrvalisLibrary
