/*
 * Lists the PKCS#11 modules registered with p11-kit by reading its module files, without loading
 * any library. Three folders are read in turn, and each file's "module:" line names the library.
 * Relative library names are joined to the module path. A module name seen again replaces the
 * earlier entry where it stands. The folder paths are macros that a build may define differently.
 */
#include "platform/P11KitModules.h"

#include "platform/Folders.h"

#include <dirent.h>

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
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

namespace kplatform {
namespace {

const char kModuleSuffix[] = ".module";

bool endsWith(const std::string& s, const std::string& suffix)
{
    // The name must be longer than the suffix, so a file named just ".module" is skipped.
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> moduleFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    // A missing or unreadable folder adds nothing.
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name[0] != '.' && endsWith(name, kModuleSuffix))
            names.push_back(name);
    }
    // readdir gives no particular order, so the names are sorted to make the result stable.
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
        boost::algorithm::trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t colon = line.find(':');
        // Blank and comment lines are skipped; when "module:" appears more than once, the last one
        // counts.
        if (colon != std::string::npos && boost::algorithm::trim_copy(line.substr(0, colon)) == "module")
            library = boost::algorithm::trim_copy(line.substr(colon + 1));
    }
    return library;
}

} // namespace

std::vector<P11KitModule> p11KitModules()
{
    const std::string folders[] = {ORVALIS_P11_MODULE_CONFIGS, ORVALIS_P11_SYSTEM_CONFIGS,
                                   configFolder() + "/pkcs11/modules"};
    std::vector<P11KitModule> found;
    for (const std::string& folder : folders) {
        for (const std::string& file : moduleFiles(folder)) {
            std::string library = moduleLine(folder + "/" + file);
            if (library.empty())
                continue;
            if (library[0] != '/')
                library = std::string(ORVALIS_P11_MODULE_PATH) + "/" + library;
            // sizeof counts the terminating zero, hence the minus 1: "foo.module" becomes "foo".
            P11KitModule entry{file.substr(0, file.size() - (sizeof kModuleSuffix - 1)), library};
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const P11KitModule& m) { return m.name == entry.name; });
            // A later folder's file replaces an entry in place, keeping the first folder's
            // position; a file without a module line overrides nothing.
            if (same != found.end())
                *same = entry;
            else
                found.push_back(entry);
        }
    }
    return found;
}

} // namespace kplatform
