/*
 * Shared helpers for the PKCS#11 tests: byte and string conversions, shell quoting, and appending
 * module paths to the signer's settings file. FakeModule copies a fake module library to a unique
 * path, can list it as allowed, and once the library is loaded reaches its control functions
 * through dlopen with RTLD_NOLOAD and dlsym. SoftHsm checks that SoftHSM2, pkcs11-tool and the
 * module are installed, initialises tokens, and runs pkcs11-tool against the module, turning a
 * nonzero exit into std::runtime_error.
 */
#include "tests/pkcs11/Pkcs11TestSupport.h"

#include "signer/Pkcs11Module.h"
#include "signer/Pkcs11Registry.h"

#include <dlfcn.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <stdexcept>

namespace pkcs11_test {

std::wstring wide(const std::string& ascii)
{
    // Each byte becomes one wide character, so only ASCII text keeps its meaning.
    return std::wstring(ascii.begin(), ascii.end());
}

std::string hex(const std::string& bytes)
{
    // Each byte becomes two lowercase digits, high nibble first: 0x0e gives "0e".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string hex(const std::vector<unsigned char>& bytes)
{
    return hex(asString(bytes));
}

std::string asString(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string shellQuote(const std::string& text)
{
    // Wraps the text in single quotes and writes each embedded quote as '\'': it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void allowModule(const std::string& path)
{
    // Opens in append mode, so each call adds one more line; the settings directory is created
    // first if needed.
    const std::string file = kestro::signer::pkcs11SettingsFile();
    boost::filesystem::create_directories(boost::filesystem::path(file).parent_path());
    std::ofstream out(file, std::ios::app);
    out << path << "\n";
}

FakeModule::FakeModule(const orvalis_test::TempEnv& env, Kind kind, bool allow)
{
    const std::string source = kind == Kind::Complete ? FAKE_PKCS11_MODULE : FAKE_PKCS11_MINIMAL_MODULE;
    // The counter gives each copy a new file name, so every fake is a distinct library path; the
    // canonical root keeps links out of that path.
    static int copies = 0;
    path_ = boost::filesystem::canonical(env.root()).string() + "/libfake-token-" + std::to_string(++copies) + ".so";
    marker_ = path_ + ".loaded";
    boost::filesystem::copy_file(source, path_);
    ::setenv("FAKE_P11_MARKER", marker_.c_str(), 1);
    if (allow)
        allowModule(path_);
}

void* FakeModule::handle() const
{
    // RTLD_NOLOAD returns a handle only if the library is already in the process and never loads
    // it.
    return ::dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

bool FakeModule::loaded() const
{
    return handle() != nullptr;
}

void FakeModule::load()
{
    kestro::signer::loadPkcs11Module(widePath());
}

void FakeModule::set(const std::string& key, unsigned long value)
{
    void* h = handle();
    if (!h)
        throw std::logic_error("fake module not loaded");
    // set, get and bytes need the library loaded first, otherwise they throw std::logic_error.
    auto fn = reinterpret_cast<void (*)(const char*, unsigned long)>(::dlsym(h, "fake_p11_set"));
    fn(key.c_str(), value);
}

unsigned long FakeModule::get(const std::string& key)
{
    void* h = handle();
    if (!h)
        throw std::logic_error("fake module not loaded");
    auto fn = reinterpret_cast<unsigned long (*)(const char*)>(::dlsym(h, "fake_p11_get"));
    return fn(key.c_str());
}

std::string FakeModule::bytes(const std::string& key)
{
    void* h = handle();
    if (!h)
        throw std::logic_error("fake module not loaded");
    auto fn = reinterpret_cast<const unsigned char* (*)(const char*, unsigned long*)>(::dlsym(h, "fake_p11_bytes"));
    unsigned long length = 0;
    const unsigned char* data = fn(key.c_str(), &length);
    // A null pointer from the fake gives an empty string.
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

::testing::AssertionResult SoftHsm::installed()
{
    // Stops at the first missing program and returns that failure, naming its package.
    auto result = orvalis_test::installed("softhsm2-util", "softhsm2");
    if (result)
        result = orvalis_test::installed("pkcs11-tool", "opensc");
    if (result)
        result = orvalis_test::installed(kSoftHsmModule, "libsofthsm2");
    return result;
}

void SoftHsm::initToken(const std::string& label)
{
    auto r = orvalis_test::runShell("softhsm2-util --init-token --free --label " + shellQuote(label) + " --so-pin " +
                                    kSoPin + " --pin " + kUserPin);
    if (r.exitCode != 0)
        throw std::runtime_error("softhsm2-util failed: " + r.err);
}

std::string SoftHsm::tool(const std::string& arguments, bool login)
{
    // With login, the user PIN is added. A failure throws with pkcs11-tool's stderr and stdout.
    std::string line = std::string("pkcs11-tool --module ") + kSoftHsmModule;
    if (login)
        line += std::string(" --login --pin ") + kUserPin;
    auto r = orvalis_test::runShell(line + " " + arguments);
    if (r.exitCode != 0)
        throw std::runtime_error("pkcs11-tool " + arguments + " failed: " + r.err + r.out);
    return r.out;
}

} // namespace pkcs11_test
