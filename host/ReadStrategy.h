#pragma once
// Reading the one request, per browser mode.
#include <string>

namespace OrvalisLibrary {

class KestroApplication;

class ReadStrategy {
public:
    ReadStrategy(char** argv, int argc, KestroApplication* application);
    virtual ~ReadStrategy();
    ReadStrategy(const ReadStrategy&) = delete;
    ReadStrategy& operator=(const ReadStrategy&) = delete;

    // The request text; empty when there is none. Throws std::runtime_error on a wrong argument count.
    virtual std::string read() = 0;

protected:
    char** argv_;
    int argc_;
    std::string text_;
    KestroApplication* application_;
};

// Default mode: a 4-byte little-endian length, then that many bytes.
class ReadFromConsoleChrome : public ReadStrategy {
public:
    using ReadStrategy::ReadStrategy;
    std::string read() override;
};

// "-FIREFOX" mode: standard input up to its end, at most 10240 bytes, no prefix.
class ReadFromConsoleFireFox : public ReadStrategy {
public:
    using ReadStrategy::ReadStrategy;
    std::string read() override;
};

// "-IE" mode: reads nothing.
class ReadFromConsoleIE : public ReadStrategy {
public:
    using ReadStrategy::ReadStrategy;
    std::string read() override;
};

} // namespace OrvalisLibrary
