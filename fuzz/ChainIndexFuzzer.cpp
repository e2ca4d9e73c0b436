// The chain installer's index "Chains.xml" from untrusted bytes: every entry's file name, or the reader's
// exception.
#include "chaininstaller/ChainIndex.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        kestro::detection::readChainIndex(std::string(reinterpret_cast<const char*>(data), size));
    } catch (...) {
    }
    return 0;
}
