#include "tests/support/TestEnv.h"

#include <cstdint>

using namespace orvalis_test;

namespace {

std::string frame(const std::string& text)
{
    const auto n = static_cast<std::uint32_t>(text.size());
    std::string prefix(4, '\0');
    for (int i = 0; i < 4; ++i)
        prefix[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return prefix + text;
}

const std::string kVersionAnswer = "{\"result\":\"1.2.6.2\"}\n";

// The host, copied with or without changes into a folder of its own.
class HostVersionTest : public TempEnvTest {
protected:
    std::string copyHost(const std::string& objcopyArguments = "")
    {
        const std::string folder = env.path("host");
        const std::string copy = folder + "/OrvaliserHost";
        const std::string command = objcopyArguments.empty()
            ? "cp '" ORVALIS_HOST_BIN "' '" + copy + "'"
            : "objcopy " + objcopyArguments + " '" ORVALIS_HOST_BIN "' '" + copy + "'";
        EXPECT_EQ(runShell("mkdir -p '" + folder + "' && " + command).exitCode, 0);
        return copy;
    }
};

TEST_F(HostVersionTest, TextualAndFramedRequestsAnswerTheVersion)
{
    const std::string request = "{\"action\":\"getVersion\"}";
    const ProcessResult textual = runProcess({ORVALIS_HOST_BIN, "-textual", request});
    EXPECT_EQ(textual.exitCode, 0);
    EXPECT_EQ(textual.out, frame(kVersionAnswer));

    const ProcessResult framed = runProcess({ORVALIS_HOST_BIN, "chrome-extension://origin/"}, frame(request));
    EXPECT_EQ(framed.exitCode, 0);
    EXPECT_EQ(framed.out, frame(kVersionAnswer));

    // Run by a bare name found through the search path, the program file is still found.
    const std::string copy = copyHost();
    const ProcessResult byName =
        runProcess({"/bin/sh", "-c", "PATH=\"$(dirname \"$0\"):$PATH\" exec OrvaliserHost -textual \"$1\"", copy, request});
    EXPECT_EQ(byName.exitCode, 0);
    EXPECT_EQ(byName.out, frame(kVersionAnswer));
}

TEST_F(HostVersionTest, UnhandledActionsAnswerOneError)
{
    const std::string expected = frame("{\"error\":\"Ação não suportada.\"}\n");
    for (const char* request : {"{\"action\":\"nope\"}", "{\"action\":\"GETVERSION\"}", "{\"other\":1}"}) {
        const ProcessResult result = runProcess({ORVALIS_HOST_BIN, "-textual", request});
        EXPECT_EQ(result.exitCode, 0) << request;
        EXPECT_EQ(result.out, expected) << request;
    }
}

TEST_F(HostVersionTest, ACopyWithoutVersionRecordAnswersTheFailure)
{
    const std::string copy = copyHost("--remove-section=.orvalis_version");
    const ProcessResult result = runProcess({copy, "-textual", "{\"action\":\"getVersion\"}"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, frame("{\"error\":\"Erro in API GetFileVersionInfoSize\"}\n"));

    // With logging on, the failure is logged and standard output still carries only the answer.
    writeFile(copy + ".ini", "[CertLog]\nLogLevel=1\n");
    const ProcessResult logged = runProcess({copy, "-textual", "{\"action\":\"getVersion\"}"});
    EXPECT_EQ(logged.out, result.out);
    EXPECT_NE(readFile(copy + ".log").find("Exception in VersionCommand::execute - Erro in API GetFileVersionInfoSize"),
              std::string::npos);
}

TEST_F(HostVersionTest, TheProductVersionIsAnsweredNotTheFileVersion)
{
    const unsigned char bytes[] = {0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00, 0x09, 0x00,
                                   0x09, 0x00, 0x09, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x06, 0x00};
    writeFile(env.path("record.bin"), std::string(bytes, bytes + sizeof bytes));
    const std::string copy = copyHost("--update-section .orvalis_version='" + env.path("record.bin") + "'");
    const ProcessResult result = runProcess({copy, "-textual", "{\"action\":\"getVersion\"}"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, frame(kVersionAnswer));
}

} // namespace
