/*
 * Runs the built host once per test with one framed request and collects what it answered and
 * which dialogs it asked for. SetUp copies the host binary into a folder of its own. run either
 * copies the scripted dialog library beside the binary or removes it, and writes the dialog
 * replies to a file, one per line. It then parses the host's output and the library's record of
 * executeCommand calls. okReply, cancelReply and requestOf build test inputs, and base64Decode
 * turns base64 results back into bytes.
 */
#include "tests/csr/CsrHostFixture.h"

#include "host/base/Base64.h"
#include "tests/host/HostRun.h"
#include "tests/support/JsonAnswer.h"

#include <json/reader.h>

#include <memory>
#include <sstream>

namespace csr_test {

using orvalis_test::compact;
using orvalis_test::runShell;

const char* const kPassword = "Senha123";

// The pin is spliced into the JSON text without escaping, so it must contain no quote or backslash
// for the reply to stay valid.
std::string okReply(const std::string& pin)
{
    return "{\"result\":{\"pin\":\"" + pin + "\",\"pressButton\":\"IDOK\"}}";
}

std::string cancelReply()
{
    return "{\"result\":{\"pin\":\"\",\"pressButton\":\"IDCANCEL\"}}";
}

namespace {

// A parse failure is recorded as a non-fatal test failure showing the text and the reader's
// errors, and the test goes on with the returned value.
Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << errors;
    return value;
}

} // namespace

void CsrHostTest::SetUp()
{
    ASSERT_TRUE(orvalis_test::installed("openssl", "openssl"));
    const std::string folder = env.path("program");
    program = folder + "/OrvaliserHost";
    const auto r = runShell("mkdir -p '" + folder + "' && cp '" ORVALIS_HOST_BIN "' '" + program + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string CsrHostTest::file(const std::string& name, const std::string& bytes) const
{
    const std::string path = env.path(name);
    orvalis_test::writeFile(path, bytes);
    return path;
}

HostAnswer CsrHostTest::run(const Json::Value& request, const std::vector<std::string>& replies, bool withLibrary,
                            const std::map<std::string, std::string>& extraEnv)
{
    const std::string library = env.path("program/libOrvaliserHostUI.so");
    // The library is copied or removed on every call, so one test can mix runs with and without
    // it.
    runShell(withLibrary ? "cp '" TEST_DIALOG_LIBRARY "' '" + library + "'" : "rm -f '" + library + "'");
    std::string answers;
    for (const std::string& reply : replies)
        answers += reply + "\n";
    file("dialog-answers", answers);
    const std::string record = env.path("dialog-record");
    runShell("rm -f '" + record + "'");

    std::map<std::string, std::string> environment = extraEnv;
    environment["ORVALIS_TEST_DIALOG_ANSWERS"] = env.path("dialog-answers");
    environment["ORVALIS_TEST_DIALOG_RECORD"] = record;
    const orvalis_test::ProcessResult result =
        orvalis_test::runProcess({program, "chrome-extension://orvalis/"}, host_test::frame(compact(request)), environment);
    HostAnswer out;
    out.exitCode = result.exitCode;
    out.err = result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Output of four bytes or fewer holds no JSON after the frame header (for example, a host that
    // exited without answering), so the test fails with the host's error text instead.
    if (result.out.size() > 4)
        out.answer = parse(result.out.substr(4));
    else
        ADD_FAILURE() << "no answer: " << result.err;
    // With no record file the dialogs list stays empty; each kept call's request member is itself
    // JSON text, so it is parsed a second time.
    std::istringstream lines(orvalis_test::pathExists(record) ? orvalis_test::readFile(record) : std::string());
    for (std::string line; std::getline(lines, line);) {
        const Json::Value call = parse(line);
        if (call["call"].asString() == "executeCommand")
            out.dialogs.push_back(parse(call["request"].asString()));
    }
    return out;
}

Json::Value requestOf(std::initializer_list<std::pair<const char*, const char*>> members)
{
    Json::Value request(Json::objectValue);
    for (const auto& member : members)
        request[member.first] = member.second;
    return request;
}

std::string base64Decode(const std::string& text)
{
    const std::vector<unsigned char> bytes = OrvalisLibrary::base64ToVector(text);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace csr_test
