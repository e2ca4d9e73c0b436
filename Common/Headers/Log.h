#pragma once
// The program's log calls, all at the Info level on the logger "default".
//
// A format's first "%v" takes the value; "%%" writes "%". A format without "%v" writes no line of its
// own: its text is held and begins the next line written.
#include <string>

namespace OrvalisLibrary {

void logInfo(const char* format, const std::string& value);
void logInfoCString(const char* format, const char* value);
// One line with the message as it stands.
void logInfoMessage(const char* message);

} // namespace OrvalisLibrary
