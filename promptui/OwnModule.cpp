/*
 * Finds the folder of the shared object this code lives in, by calling dladdr on one of its own
 * functions, and opens a named module from that folder by absolute path. A relative load path is
 * first resolved with realpath. When the folder cannot be found, the failure is logged and an
 * empty SharedObject is returned.
 */
#include "promptui/OwnModule.h"

#include <stdlib.h>

#include <memory>
#include <string>

namespace OrvalisDll {

namespace {

// The folder of this library's file, from the path it was loaded by; empty when unknown.
std::string libraryFolder()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    // A relative load path is resolved against the current directory; if realpath fails, the
    // folder counts as unknown.
    if (path.empty() || path.front() != '/') {
        std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
        if (!real)
            return std::string();
        path = real.get();
    }
    // For "/opt/o/lib/libx.so" this gives "/opt/o/lib".
    return path.substr(0, path.find_last_of('/'));
}

} // namespace

kplatform::SharedObject openOwnModule(const char* fileName, const char* what)
{
    const std::string folder = libraryFolder();
    if (folder.empty()) {
        kplatform::logOpenFailure(what, std::string("the dialog library's folder is unknown"));
        return kplatform::SharedObject();
    }
    return kplatform::openSharedObject(folder + "/" + fileName, what);
}

} // namespace OrvalisDll
