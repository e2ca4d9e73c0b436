// Reports which dialog functions the factory binds in this program's folder, one "name=bound|none"
// line each, then whether the library stays loaded after the factories are gone.
#include "host/DialogFunctions.h"
#include "host/OrvaliserFactory.h"
#include "host/ProgramFile.h"

#include <dlfcn.h>

#include <iostream>
#include <memory>

using OrvalisLibrary::OrvaliserFactory;

int main()
{
    auto first = std::make_unique<OrvaliserFactory>();
    auto second = std::make_unique<OrvaliserFactory>();
    const struct {
        const char* name;
        void* address;
    } getters[] = {
        {"GetUserPinConf", second->getUserPinFunction(true)},
        {"GetUserPin", second->getUserPinFunction(false)},
        {"GetFilePath", second->getFilePathFunction()},
        {"GetFileWithPassword", second->getFileWithPasswordFunction()},
        {"SetPasswordPolicy", second->setPasswordPolicyFunction()},
        {"SetFingerPrintAndSerial", second->setFingerPrintAndSerialFunction()},
        {"GetMutipleFilePaths", second->getMultipleFilePathsFunction()},
        {"executeCommand", second->executeCommandFunction()},
    };
    for (const auto& getter : getters)
        std::cout << getter.name << "=" << (getter.address ? "bound" : "none") << "\n";

    std::cout << "module=" << (first->getLibraryModule(OrvaliserFactory::uiLibraryFileName) ? "yes" : "no")
              << (second->getLibraryModule(OrvaliserFactory::uiLibraryFileName) ? "yes" : "no") << "\n";
    if (void* f = second->setPasswordPolicyFunction())
        std::cout << "SetPasswordPolicy(5)=" << reinterpret_cast<SetPasswordPolicyFunction>(f)(5) << "\n";
    if (void* f = second->setFingerPrintAndSerialFunction())
        std::cout << "SetFingerPrintAndSerial()=" << reinterpret_cast<SetFingerPrintAndSerialFunction>(f)("", "")
                  << "\n";

    first.reset();
    second.reset();
    const std::string path = OrvalisLibrary::programFolder() + "/" + OrvaliserFactory::uiLibraryFileName;
    std::cout << "loaded-after=" << (::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) ? "yes" : "no") << "\n";
    return 0;
}
