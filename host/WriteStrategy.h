#pragma once
// Writing the one answer, per browser mode.
#include <string>

namespace OrvalisLibrary {

class KestroApplication;

class WriteStrategy {
public:
    WriteStrategy(char** argv, int argc, KestroApplication* application);
    virtual ~WriteStrategy();
    WriteStrategy(const WriteStrategy&) = delete;
    WriteStrategy& operator=(const WriteStrategy&) = delete;

    // Takes the answer from the application, converts it to UTF-8, writes it and returns that text.
    virtual std::string write() = 0;

protected:
    // The application's answer converted to UTF-8, kept as the written text.
    std::string takeAnswer();

    char** argv_;
    int argc_;
    std::string text_;
    KestroApplication* application_;
};

// Default mode: a 4-byte little-endian length, then the text.
class WriteConsoleChrome : public WriteStrategy {
public:
    using WriteStrategy::WriteStrategy;
    std::string write() override;
};

// "-FIREFOX" mode: the text without a prefix.
class WriteConsoleFireFox : public WriteStrategy {
public:
    using WriteStrategy::WriteStrategy;
    std::string write() override;
};

// "-IE" mode: converts and keeps the answer, writes nothing.
class WriteConsoleIE : public WriteStrategy {
public:
    using WriteStrategy::WriteStrategy;
    std::string write() override;
};

} // namespace OrvalisLibrary
