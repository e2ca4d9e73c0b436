#include "host/LogSetup.h"
#include "host/ProgramFile.h"

#include <easylogging++.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

// The logging library's storage, once per program.
INITIALIZE_EASYLOGGINGPP

namespace OrvalisLibrary {

el::Logger* programLogger = nullptr;

namespace {

const char* const kLogFormat = "%host %user - %datetime --> ( %level) - %msg";
const char* const kMaxLogFileSize = "26214400";

// Creates the log file with mode 0600 (or narrows an existing one) before the library opens it.
void prepareLogFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;   // the library reports a file it cannot open
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

std::string iniPathFor(const std::string& programPath)
{
    return programPath + ".ini";
}

std::string logPathFor(const std::string& programPath)
{
    return programPath + ".log";
}

void silenceConsoleLogging()
{
    el::Configurations conf(*el::Loggers::defaultConfigurations());
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::setDefaultConfigurations(conf, true);
}

void configureLogging(const char* programPath)
{
    std::string path = currentProgramPath();
    if (path.empty() && programPath != nullptr)
        path = programPath;

    int logLevel = 0;
    const std::string iniPath = iniPathFor(path);
    std::error_code ec;
    if (std::filesystem::exists(iniPath, ec)) {
        boost::property_tree::ptree ini;
        boost::property_tree::ini_parser::read_ini(iniPath, ini);
        logLevel = ini.get<int>("CertLog.LogLevel");
        // "CertLog.LogPath" only ever prefixed library file names; the program's log sits beside it.
    }
    const bool enabled = logLevel != 0;
    const std::string logPath = logPathFor(path);

    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, enabled ? "true" : "false");
    conf.setGlobally(el::ConfigurationType::PerformanceTracking, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::MaxLogFileSize, kMaxLogFileSize);
    conf.setGlobally(el::ConfigurationType::Format, kLogFormat);
    if (enabled) {
        prepareLogFile(logPath);
        conf.setGlobally(el::ConfigurationType::ToFile, "true");
        conf.setGlobally(el::ConfigurationType::Filename, logPath);
    } else {
        // Logging off: no log file is created at all.
        conf.setGlobally(el::ConfigurationType::ToFile, "false");
        conf.setGlobally(el::ConfigurationType::Filename, "/dev/null");
    }
    el::Loggers::setDefaultConfigurations(conf, true);
}

void startLogging(int argc, char** argv)
{
    el::Helpers::setArgs(argc, argv);
    programLogger = el::Loggers::getLogger("default");
}

} // namespace OrvalisLibrary
