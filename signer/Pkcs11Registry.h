#pragma once
// The PKCS#11 libraries this host may load: those registered with p11-kit (its module files) and those
// listed, one absolute path per line, in the host's settings file "pkcs11-modules".
#include "platform/P11KitModules.h"

#include <string>
#include <vector>

namespace kestro {
namespace signer {

using Pkcs11Registration = kplatform::P11KitModule;

// The modules registered with p11-kit (kplatform::p11KitModules).
std::vector<Pkcs11Registration> p11KitRegisteredModules();

// $XDG_CONFIG_HOME/Orvaliser/pkcs11-modules: absolute library paths, one a line; "#" starts a comment.
std::string pkcs11SettingsFile();

// The real path (links resolved) of `path` when it names an allowed library, else an empty string.
std::string resolveAllowedPkcs11Module(const std::string& path);

} // namespace signer
} // namespace kestro
