#include "Common/Headers/Log.h"

#include "host/LogSetup.h"

#include <easylogging++.h>

namespace OrvalisLibrary {

void logInfo(const char* format, const std::string& value)
{
    if (programLogger != nullptr && format != nullptr)
        programLogger->info(format, value);
}

void logInfoCString(const char* format, const char* value)
{
    if (programLogger != nullptr && format != nullptr)
        programLogger->info(format, value != nullptr ? value : "");
}

void logInfoMessage(const char* message)
{
    if (programLogger != nullptr && message != nullptr)
        programLogger->info(message);
}

} // namespace OrvalisLibrary
