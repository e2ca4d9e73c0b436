#include "platform/HostLog.h"

#include <dlfcn.h>

namespace kplatform {

void logToHost(const std::string& line)
{
    auto log = reinterpret_cast<HostLogFunction>(::dlsym(RTLD_DEFAULT, kHostLogFunction));
    if (log)
        log(line.c_str());
    else
        ::dlerror();  // no stale error for the next caller
}

} // namespace kplatform
