#pragma once
// Log set-up from the ini file beside the program.
#include <string>

namespace el {
class Logger;
}

namespace OrvalisLibrary {

// The logger of every log call; null until startLogging.
extern el::Logger* programLogger;

// Turns the logging library's console output off for every logger; called first thing in main,
// since standard output carries the answer.
void silenceConsoleLogging();

// Configures every logger from the ini file beside the program ("CertLog.LogLevel", "CertLog.LogPath").
// `programPath` is used when the running program's own file cannot be found. Throws when the ini file
// exists but cannot be read or lacks an integer "CertLog.LogLevel".
void configureLogging(const char* programPath);

// Hands the command line to the logging library and takes the logger "default" for the log calls.
void startLogging(int argc, char** argv);

// The ini and log file names for a program file.
std::string iniPathFor(const std::string& programPath);
std::string logPathFor(const std::string& programPath);

} // namespace OrvalisLibrary
