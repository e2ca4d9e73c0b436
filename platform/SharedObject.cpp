/*
 * Opens shared objects with dlopen and logs failures to the host log, using dlerror's text when no
 * reason is given.
 */
#include "platform/SharedObject.h"

#include "platform/HostLog.h"

namespace kplatform {

SharedObject openSharedObject(const std::string& path, const char* what)
{
    SharedObject module(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module)
        logOpenFailure(what);
    return module;
}

void logOpenFailure(const char* what, const std::string& reason)
{
    std::string text = reason;
    if (text.empty()) {
        // dlerror answers null when no error is pending.
        const char* error = ::dlerror();
        text = error ? error : "unknown failure";
    }
    logToHost(std::string("Could not open ") + what + ": " + text);
}

} // namespace kplatform
