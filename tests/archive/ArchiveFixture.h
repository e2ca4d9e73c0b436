#pragma once
// A small PKI made with the openssl command line inside the test's own folder: a root, an intermediate
// CA, two end-entity certificates with their keys, and PKCS#12 exports of the first one.
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archive_test {

class ArchiveTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override;

    // Path of a file of the PKI folder: root.pem, inter.pem, leaf.pem, leaf.key, other.pem, ...
    std::string pki(const std::string& name) const { return env.path("pki/" + name); }
    std::string pem(const std::string& name) const { return orvalis_test::readFile(pki(name)); }
    std::vector<unsigned char> bytes(const std::string& name) const;

    // Runs a shell line inside the PKI folder; fails the test when it does not exit with 0.
    std::string shell(const std::string& line) const;

    // Writes bytes into the PKI folder.
    void put(const std::string& name, const std::vector<unsigned char>& data) const;

    kestro::signer::Certificate cert(const std::string& name) const { return kestro::signer::Certificate(pem(name)); }
    // A PKCS#12 of the PKI folder, not yet opened.
    kestro::signer::ArchiveRepository load(const std::string& name) const;
    // An archive holding leaf.key only (KeyPairOnly).
    kestro::signer::ArchiveRepository leafKey() const;
    // The fingerprints of what an enumeration with the mask yields, in order.
    static std::vector<std::string> enumerate(kestro::signer::Repository& repository, std::uint8_t mask);

    static const char* const kPassword;   // the password of every exported PKCS#12
    static const wchar_t* const kWidePassword;
};

// The message of the exception of type E that f throws; a test failure when it throws nothing or
// something else.
template <class E, class F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception type: " << e.what();
        return "<wrong type>";
    }
    ADD_FAILURE() << "no exception";
    return "<none>";
}

} // namespace archive_test
