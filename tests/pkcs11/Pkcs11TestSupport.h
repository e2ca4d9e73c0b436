#pragma once
// Helpers of the PKCS#11 tests: a private copy of the fake module with its control functions, the host's
// settings file of allowed modules, and a SoftHSM2 token driven by its own tools.
#include "tests/support/TestEnv.h"

#include <string>
#include <vector>

namespace pkcs11_test {

constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kUserPin = "1234";
constexpr const char* kSoPin = "0000";

std::wstring wide(const std::string& ascii);
std::string hex(const std::string& bytes);
std::string hex(const std::vector<unsigned char>& bytes);
std::string asString(const std::vector<unsigned char>& bytes);

// Adds a line to the host's settings file of allowed PKCS#11 modules.
void allowModule(const std::string& path);

// A copy of the fake module in the test's folder (so each test gets a fresh instance with its own state).
class FakeModule {
public:
    enum class Kind { Complete, Minimal };
    // Copies the library; `allow` lists the copy in the settings file. Nothing is loaded yet.
    FakeModule(const orvalis_test::TempEnv& env, Kind kind = Kind::Complete, bool allow = true);

    const std::string& path() const { return path_; }
    std::wstring widePath() const { return wide(path_); }
    const std::string& marker() const { return marker_; }

    bool loaded() const;   // whether the process has this copy loaded
    // Loads it through the loader (which must accept it) so its state can be set before a repository.
    void load();
    void set(const std::string& key, unsigned long value);
    unsigned long get(const std::string& key);
    unsigned long calls(const std::string& function) { return get("calls:" + function); }
    void force(const std::string& function, unsigned long returnValue) { set("rv:" + function, returnValue); }
    std::string bytes(const std::string& key);

private:
    void* handle() const;
    std::string path_;
    std::string marker_;
};

// A SoftHSM2 token in the test's own token folder (SOFTHSM2_CONF comes from TempEnv).
class SoftHsm {
public:
    // softhsm2-util, pkcs11-tool and the module, or a failure naming what is missing and its package.
    static ::testing::AssertionResult installed();
    static void initToken(const std::string& label = "orvalis");
    // pkcs11-tool on the token, with the user PIN when `login`; fails the test on a non-zero exit.
    static std::string tool(const std::string& arguments, bool login = true);
    static std::string objects() { return tool("-O"); }
};

std::string shellQuote(const std::string& text);

} // namespace pkcs11_test
