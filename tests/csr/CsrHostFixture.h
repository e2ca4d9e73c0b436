#pragma once
// Runs the built host from a folder of its own, beside a scripted dialog library (or none), and reads
// what the library was asked.
#include "tests/support/TestEnv.h"

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace csr_test {

// Dialog replies as the scripted library hands them to the host, one per dialog.
extern const char* const kPassword;          // "Senha123"
std::string okReply(const std::string& pin = "Senha123");
std::string cancelReply();

struct HostAnswer {
    Json::Value answer;        // the parsed answer ({"result":...} or {"error":...})
    std::vector<Json::Value> dialogs;   // the parsed request texts of every executeCommand call
    int exitCode = -1;
    std::string err;
};

class CsrHostTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override;

    // Sends one framed request; `replies` answer the dialogs in order (no line left: a cancel).
    HostAnswer run(const Json::Value& request, const std::vector<std::string>& replies = {okReply()},
                   bool withLibrary = true, const std::map<std::string, std::string>& extraEnv = {});

    std::string pendingFile(const std::string& alias) const { return env.home() + "/" + alias + ".pfxk"; }
    // Writes bytes into the test folder and returns the path.
    std::string file(const std::string& name, const std::string& bytes) const;

    std::string program;
};

// A JSON object of text members, from key/value pairs.
Json::Value requestOf(std::initializer_list<std::pair<const char*, const char*>> members);

std::string base64Decode(const std::string& text);

} // namespace csr_test
