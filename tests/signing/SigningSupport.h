#pragma once
// Helpers of the signing tests: the built host in a folder of its own (with the scripted dialog library
// beside it, or alone), stores and tokens holding keys, and the outside verifiers (openssl cms, NSS cmsutil).
#include "tests/support/JsonAnswer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace signing_test {

const orvalis_test::StandardPki& pki();

using orvalis_test::compact;
std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);
// Every byte value once, then invalid UTF-8 sequences: content no text conversion may touch.
std::string binaryBytes();

class SigningTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the host on one framed request; `dialogAnswers` are the scripted dialog library's answers (one
    // line each); without `withDialogs` no dialog library sits beside the host. Returns the parsed answer.
    Json::Value runHost(const Json::Value& request, const std::vector<std::string>& dialogAnswers = {},
                        bool withDialogs = true);
    // Turns the host's log on (the ini beside the program); hostLog() is what it wrote.
    void enableLog();
    std::string hostLog();
    // The dialog calls of the last runs, one JSON object each.
    std::vector<Json::Value> dialogCalls() const;

    // The root in ROOT, the two CAs below it in CA.
    void seedAuthorities();
    // The certificate in the personal store, linked to its key in a key container.
    void seedPersonalKey(const orvalis_test::TestCert& certificate, const std::string& container);

    // A fresh SoftHSM2 token (PIN 1234) holding the certificate and its key under one id.
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
    void makeToken(const orvalis_test::TestCert& certificate);

    struct Verified {
        bool ok = false;
        std::string content;  // what the verifier gives out (the signed content)
        std::string detail;   // the verifier's messages
    };
    // openssl cms -verify -binary against the test PKI's root and its two authorities; `detached`
    // content is passed with -content.
    Verified opensslVerify(const std::string& der, const std::string* detached = nullptr);
    // NSS cmsutil -D with a database that trusts the test PKI's root.
    Verified nssVerify(const std::string& der, const std::string* detached = nullptr);
    // openssl cms -cmsout -print of the structure.
    std::string cmsPrint(const std::string& der);

    std::string writeTemp(const std::string& name, const std::string& bytes);

private:
    std::string hostFolder(bool withDialogs);
    int files = 0;
};

// A sign request: the members given, "action" set; `items` become "content" as [{"value","id"}].
Json::Value signRequest(const std::string& repository, const std::string& encoding, const std::string& type,
                        const std::string& hash, const Json::Value& criteria,
                        const std::vector<std::pair<std::string, std::string>>& items);
Json::Value serialCriteria(const std::string& decimal);
Json::Value fingerprintCriteria(const std::string& fingerprint);

// The decimal text of a certificate's serial number.
std::string serialDecimal(const orvalis_test::TestCert& certificate);

} // namespace signing_test
