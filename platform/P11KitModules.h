#pragma once
// The PKCS#11 modules registered with p11-kit, read from its module files. Reading them loads nothing.
#include <string>
#include <vector>

namespace kplatform {

struct P11KitModule {
    std::string name;     // the module file's name without ".module"
    std::string library;  // the library it names, made absolute against p11-kit's module folder
};

// Module files in p11-kit's folders (package, system and the user's), in that order, each folder's
// files by name; a name registered twice is kept once, the later folder winning as p11-kit does.
std::vector<P11KitModule> p11KitModules();

} // namespace kplatform
