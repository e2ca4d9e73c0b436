#pragma once
// Runs a console program and collects its standard output.
#include <functional>
#include <string>
#include <vector>

namespace OrvalisLibrary {

using ConsoleOutputCallback = std::function<void(const std::string&)>;

// Runs argv[0] by its path (no shell, no search path) with the rest as its arguments, standard input
// from /dev/null and standard error discarded; reads its standard output to the end, trims white
// space from both ends, hands the text to `callback` once and returns it. A program that cannot be
// started ends the host with exit code 1; when the pipe cannot be set up, returns "" without calling
// the callback.
std::string runConsoleProgram(const std::vector<std::string>& argv, const ConsoleOutputCallback& callback);

// runConsoleProgram for a command line split at blanks; double quotes group a word that holds blanks.
std::string runConsoleCommand(const std::string& commandLine, const ConsoleOutputCallback& callback);

// The words of a command line as runConsoleCommand splits them.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

} // namespace OrvalisLibrary
