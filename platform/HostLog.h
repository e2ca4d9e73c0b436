#pragma once
// One line in the log of the program this code runs in. The host program exports its log call under
// kHostLogFunction; shared code (this layer, the dialog library and its modules) finds it at run time, so
// that it needs no link to the host. In a program without it (the chain installer, tests) nothing is
// written; in the host, its log settings decide.
#include <string>

namespace kplatform {

constexpr const char* kHostLogFunction = "OrvaliserHostLogLine";
using HostLogFunction = void (*)(const char* line);

void logToHost(const std::string& line);

} // namespace kplatform
