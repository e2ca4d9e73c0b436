#include "Common/Headers/Log.h"

#include "host/LogSetup.h"

#include <easylogging++.h>

namespace OrvalisLibrary {

namespace {

// With the level off no message is built: a request of 64 MiB is not copied into a text nobody writes.
bool infoEnabled()
{
    return programLogger != nullptr && programLogger->enabled(el::Level::Info);
}

} // namespace

void logInfo(const char* format, const std::string& value)
{
    if (infoEnabled() && format != nullptr)
        programLogger->info(format, value);
}

void logInfoCString(const char* format, const char* value)
{
    if (infoEnabled() && format != nullptr)
        programLogger->info(format, value != nullptr ? value : "");
}

void logInfoMessage(const char* message)
{
    if (infoEnabled() && message != nullptr)
        programLogger->info(message);
}

} // namespace OrvalisLibrary

// The log call that code outside the host finds at run time (platform/HostLog.h): the dialog library, its
// modules and the shared layers. Exported from the program by name (host/CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) void OrvaliserHostLogLine(const char* line)
{
    OrvalisLibrary::logInfoMessage(line);
}
