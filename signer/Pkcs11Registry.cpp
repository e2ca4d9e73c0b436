#include "signer/Pkcs11Registry.h"

#include "platform/Folders.h"

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace kestro {
namespace signer {
namespace {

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
    return kplatform::p11KitModules();
}

std::string pkcs11SettingsFile()
{
    return kplatform::settingsFolder() + "/pkcs11-modules";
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
        boost::algorithm::trim(line);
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
