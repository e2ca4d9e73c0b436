#include "host/ReadStrategy.h"

#include "Common/Headers/Log.h"
#include "host/ConsoleIO.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace OrvalisLibrary {

namespace {

const char* const kTextualFlag = "-textual";
const char* const kBadArgumentCount = "invalid parameter number (should be only 2)";
constexpr std::size_t kFireFoxBuffer = 10240;

void logArguments(int argc, char** argv)
{
    logInfo("Parameter number (%v)", std::to_string(argc));
    for (int i = 0; i < argc && argv != nullptr; ++i)
        logInfoCString("Parameter (%v)", argv[i]);
}

[[noreturn]] void refuseArgumentCount()
{
    logInfoMessage(kBadArgumentCount);
    throw std::runtime_error(kBadArgumentCount);
}

bool isTextual(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], kTextualFlag) == 0;
}

// The framed request on standard input; "" when the prefix is missing, 0 or above the bound, or when the
// input ends before the announced bytes arrived (a frame cut short is never taken as a request).
std::string readFramedRequest()
{
    char prefix[4];
    std::uint32_t size = 0;
    if (readFully(STDIN_FILENO, prefix, sizeof prefix) == sizeof prefix) {
        for (int i = 3; i >= 0; --i)
            size = (size << 8) | static_cast<unsigned char>(prefix[i]);
    }
    logInfo("Bytes in console %v", std::to_string(size));
    if (size == 0 || size > kMaxRequestBytes)
        return std::string();

    // One allocation of the announced size, filled only by what arrives.
    std::string text;
    text.reserve(size);
    char block[65536];
    while (text.size() < size) {
        const std::size_t wanted = std::min<std::size_t>(sizeof block, size - text.size());
        const std::size_t got = readFully(STDIN_FILENO, block, wanted);
        text.append(block, got);
        if (got < wanted)
            break;
    }
    logInfo("Bytes read from console %v", std::to_string(text.size()));
    if (text.size() < size)
        return std::string();
    logInfo("Read console %v", text);
    return text;
}

} // namespace

ReadStrategy::ReadStrategy(char** argv, int argc, KestroApplication* application)
    : argv_(argv), argc_(argc), application_(application)
{
}

ReadStrategy::~ReadStrategy() = default;

std::string ReadFromConsoleChrome::read()
{
    logArguments(argc_, argv_);
    // Chrome passes one argument (the caller's origin), Firefox two; "-textual" needs its request.
    const bool textual = isTextual(argc_, argv_);
    if (argc_ < 2 || argc_ > 3 || (textual && argc_ != 3))
        refuseArgumentCount();

    text_.clear();
    try {
        text_ = textual ? std::string(argv_[2]) : readFramedRequest();
    } catch (const std::exception&) {
        return text_;
    }
    if (text_.empty()) {
        logInfoMessage("Empty request");
        return std::string();
    }
    // Handed over, not copied: a request may be 64 MiB.
    return std::move(text_);
}

std::string ReadFromConsoleFireFox::read()
{
    logArguments(argc_, argv_);
    if (argc_ != 3 && argc_ != 4)
        refuseArgumentCount();

    text_.clear();
    if (isTextual(argc_, argv_)) {
        text_ = argv_[2];
    } else {
        logInfo("Bytes in console %v", "0");
        // The whole buffer is the request: the bytes read, then the NUL bytes not overwritten.
        std::string buffer(kFireFoxBuffer, '\0');
        readFully(STDIN_FILENO, &buffer[0], buffer.size());
        text_ = buffer;
        logInfo("Bytes read from console %v", std::to_string(buffer.size()));
        logInfo("Read console %v", std::string(buffer.c_str()));
    }
    if (text_.empty()) {
        logInfoMessage("Empty request");
        return std::string();
    }
    return text_;
}

std::string ReadFromConsoleIE::read()
{
    text_.clear();
    return text_;
}

} // namespace OrvalisLibrary
