#pragma once
// Driving the built OrvaliserHost as a browser does.
#include "tests/support/TestEnv.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

// The 4-byte little-endian length prefix followed by the text.
std::string frame(const std::string& text);
std::string lengthPrefix(std::uint32_t size);

// The exact bytes answered to an empty request, in every mode.
extern const std::string kEmptyRequestAnswer;

// Exit code of a process that returned -1.
constexpr int kFailedExit = 255;

// Runs the host program at `program` with `args` after the program path.
orvalis_test::ProcessResult runHost(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& input);

} // namespace host_test
