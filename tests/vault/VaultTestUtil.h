#pragma once
// Helpers of the vault tests: byte conversions and the JDK's keytool.
#include "tests/support/TestEnv.h"

#include <string>
#include <vector>

namespace vault_test {

using Bytes = std::vector<unsigned char>;

inline Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Single-quoted for /bin/sh.
inline std::string shellQuoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// keytool with its arguments (already quoted), in a UTF-8 locale so that passwords keep their characters.
inline orvalis_test::ProcessResult keytool(const std::string& args)
{
    return orvalis_test::runShell("LC_ALL=C.UTF-8 keytool " + args + " 2>&1");
}

} // namespace vault_test
