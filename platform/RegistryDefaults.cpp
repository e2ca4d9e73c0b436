/*
 * Fills in registry values that the parsed hive file lacks, from this machine's state;
 * HiveContents::load calls this after parsing, so values stored in the file win. The current-user
 * hive gets only the download folder, and the local-machine hive gets the provider key with one
 * subkey per p11-kit module.
 */
#include "platform/RegistryDefaults.h"

#include "platform/Folders.h"
#include "platform/P11KitModules.h"

namespace kplatform {
namespace registry {

const char* const kDownloadKey = "Software\\Microsoft\\Internet Explorer\\Main";
const char* const kDownloadValue = "Default Download Directory";
const char* const kProviderKey = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
const char* const kImagePathValue = "Image Path";

void addMachineValues(Hive hive, HiveContents& contents)
{
    if (hive == Hive::CurrentUser) {
        if (!contents.value(kDownloadKey, kDownloadValue))
            contents.setValue(kDownloadKey, kDownloadValue, downloadsFolder());
        return;
    }
    // exists also counts stored subkeys, so any provider subkey in the file suppresses every
    // module entry.
    if (contents.exists(kProviderKey))
        return;
    contents.addKey(kProviderKey);
    for (const P11KitModule& module : p11KitModules()) {
        // A name holding the path separator cannot be one subkey.
        if (module.name.find('\\') == std::string::npos)
            contents.setValue(joinPath(kProviderKey, module.name), kImagePathValue, module.library);
    }
}

} // namespace registry
} // namespace kplatform
