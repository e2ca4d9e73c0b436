#pragma once
// What the registry reads where the hive files are silent, taken from this machine:
// - HKEY_CURRENT_USER "Software\Microsoft\Internet Explorer\Main", value "Default Download Directory":
//   the XDG download folder, unless the file stores that value;
// - HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Cryptography\Defaults\Provider": one subkey per PKCS#11
//   module registered with p11-kit (its name; value "Image Path" = its library), unless the file
//   stores that key or any key below it.
#include "platform/RegistryHive.h"

namespace kplatform {
namespace registry {

extern const char* const kDownloadKey;
extern const char* const kDownloadValue;
extern const char* const kProviderKey;
extern const char* const kImagePathValue;

void addMachineValues(Hive hive, HiveContents& contents);

} // namespace registry
} // namespace kplatform
