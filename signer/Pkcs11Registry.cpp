#include "signer/Pkcs11Registry.h"

#include "platform/Folders.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#ifndef ORVALIS_P11_MODULE_CONFIGS
#define ORVALIS_P11_MODULE_CONFIGS "/usr/share/p11-kit/modules"
#endif
#ifndef ORVALIS_P11_SYSTEM_CONFIGS
#define ORVALIS_P11_SYSTEM_CONFIGS "/etc/pkcs11/modules"
#endif
#ifndef ORVALIS_P11_MODULE_PATH
#define ORVALIS_P11_MODULE_PATH "/usr/lib/x86_64-linux-gnu/pkcs11"
#endif

namespace kestro {
namespace signer {
namespace {

const char kModuleSuffix[] = ".module";

std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> moduleFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name[0] != '.' && endsWith(name, kModuleSuffix))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The "module:" value of a p11-kit module file, or "" when it has none.
std::string moduleLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::string library;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        if (colon != std::string::npos && trim(line.substr(0, colon)) == "module")
            library = trim(line.substr(colon + 1));
    }
    return library;
}

std::string realPath(const std::string& path)
{
    if (path.empty())
        return std::string();
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace

std::vector<Pkcs11Registration> p11KitRegisteredModules()
{
    const std::string folders[] = {ORVALIS_P11_MODULE_CONFIGS, ORVALIS_P11_SYSTEM_CONFIGS,
                                   kplatform::configFolder() + "/pkcs11/modules"};
    std::vector<Pkcs11Registration> found;
    for (const std::string& folder : folders) {
        for (const std::string& file : moduleFiles(folder)) {
            std::string library = moduleLine(folder + "/" + file);
            if (library.empty())
                continue;
            if (library[0] != '/')
                library = std::string(ORVALIS_P11_MODULE_PATH) + "/" + library;
            Pkcs11Registration entry{file.substr(0, file.size() - (sizeof kModuleSuffix - 1)), library};
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const Pkcs11Registration& r) { return r.name == entry.name; });
            if (same != found.end())
                *same = entry;
            else
                found.push_back(entry);
        }
    }
    return found;
}

std::string pkcs11SettingsFile()
{
    return kplatform::configFolder() + "/Orvaliser/pkcs11-modules";
}

std::string resolveAllowedPkcs11Module(const std::string& path)
{
    const std::string wanted = realPath(path);
    if (wanted.empty())
        return std::string();

    std::vector<std::string> allowed;
    for (const Pkcs11Registration& r : p11KitRegisteredModules())
        allowed.push_back(r.library);
    std::ifstream settings(pkcs11SettingsFile());
    std::string line;
    while (std::getline(settings, line)) {
        line = trim(line);
        if (!line.empty() && line[0] == '/')
            allowed.push_back(line);
    }
    for (const std::string& candidate : allowed) {
        if (realPath(candidate) == wanted)
            return wanted;
    }
    return std::string();
}

} // namespace signer
} // namespace kestro
