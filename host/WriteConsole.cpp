#include "host/WriteStrategy.h"

#include "Common/Headers/Log.h"
#include "host/ConsoleIO.h"
#include "host/KestroApplication.h"
#include "host/base/TextConversion.h"

#include <unistd.h>

#include <string>

namespace OrvalisLibrary {

WriteStrategy::WriteStrategy(char** argv, int argc, KestroApplication* application)
    : argv_(argv), argc_(argc), application_(application)
{
}

WriteStrategy::~WriteStrategy() = default;

std::string WriteStrategy::takeAnswer()
{
    text_ = ansiToUtf8(application_->getResponse());
    return text_;
}

std::string WriteConsoleChrome::write()
{
    const std::string text = takeAnswer();
    const auto size = static_cast<std::uint32_t>(text.size());
    writeFully(STDOUT_FILENO, lengthPrefix(size));
    logInfo("Bytes write in console %v", std::to_string(size));
    logInfo("Write message to client %v", text);
    writeFully(STDOUT_FILENO, text);
    return text;
}

std::string WriteConsoleFireFox::write()
{
    const std::string text = takeAnswer();
    logInfo("Write message to client %v", text);
    writeFully(STDOUT_FILENO, text);
    return text;
}

std::string WriteConsoleIE::write()
{
    return takeAnswer();
}

} // namespace OrvalisLibrary
