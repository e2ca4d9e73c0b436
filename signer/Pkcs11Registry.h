#pragma once
// The PKCS#11 libraries this host may load: those registered with p11-kit (its module files) and those
// listed, one absolute path per line, in the host's settings file "pkcs11-modules".
#include <string>
#include <vector>

namespace kestro {
namespace signer {

struct Pkcs11Registration {
    std::string name;     // the module file's name without ".module"
    std::string library;  // the library it names, made absolute against p11-kit's module folder
};

// Module files in p11-kit's folders (package, system and the user's), in that order, each folder's
// files by name; a name registered twice is kept once, the later folder winning as p11-kit does.
std::vector<Pkcs11Registration> p11KitRegisteredModules();

// $XDG_CONFIG_HOME/Orvaliser/pkcs11-modules: absolute library paths, one a line; "#" starts a comment.
std::string pkcs11SettingsFile();

// The real path (links resolved) of `path` when it names an allowed library, else an empty string.
std::string resolveAllowedPkcs11Module(const std::string& path);

} // namespace signer
} // namespace kestro
