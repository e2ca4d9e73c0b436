// The built host against the framing of every browser mode: exact bytes on standard output and exit codes.
#include "tests/host/HostRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace host_test;

namespace {

const std::string kOrigin = "chrome-extension://orvaliserextensionid/";
const std::string kManifest = "/home/user/.mozilla/native-messaging-hosts/orvaliser.json";
const std::string kExtensionId = "orvaliser@extension";
const std::string kVersionRequest = "{\"action\":\"getVersion\"}";
const std::string kVersionAnswer = "{\"result\":\"1.2.6.2\"}\n";

struct FramingCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string expectedOut;
    int expectedExit;
};

std::string nulPadded(const std::string& text, size_t size)
{
    std::string padded = text;
    padded.resize(size, '\0');
    return padded;
}

class HostFramingTest : public orvalis_test::TempEnvTest {};

} // namespace

TEST_F(HostFramingTest, ModesArgumentsAndFramesGiveExactBytes)
{
    const std::string framedVersion = frame(kVersionAnswer);
    const std::vector<FramingCase> cases = {
        // Default mode: Chrome passes one argument, Firefox two.
        {"chrome, no input", {kOrigin}, "", kEmptyRequestAnswer, 0},
        {"firefox args, no input", {kManifest, kExtensionId}, "", kEmptyRequestAnswer, 0},
        {"length 0", {kOrigin}, lengthPrefix(0), kEmptyRequestAnswer, 0},
        {"length 0 with bytes after it", {kOrigin}, lengthPrefix(0) + kVersionRequest, kEmptyRequestAnswer, 0},
        {"prefix cut short", {kOrigin}, std::string("\x05\x00", 2), kEmptyRequestAnswer, 0},
        {"prefix above the bound", {kOrigin}, std::string("\xFF\xFF\xFF\xFF", 4) + kVersionRequest,
         kEmptyRequestAnswer, 0},
        {"prefix just above 64 MiB", {kOrigin}, lengthPrefix(64u * 1024u * 1024u + 1u) + kVersionRequest,
         kEmptyRequestAnswer, 0},
        {"five bytes that are not JSON", {kOrigin, kExtensionId}, frame("hello"), "", kFailedExit},
        {"JSON array", {kOrigin}, frame("[1,2]"), "", kFailedExit},
        {"request", {kOrigin}, frame(kVersionRequest), framedVersion, 0},
        {"request, two arguments", {kManifest, kExtensionId}, frame(kVersionRequest), framedVersion, 0},
        // A body that ends before its announced length is never run, whatever it holds.
        {"body cut short", {kOrigin}, lengthPrefix(40) + kVersionRequest, kEmptyRequestAnswer, 0},
        {"body cut short, a whole request in it", {kOrigin}, lengthPrefix(100) + "{\"action\":\"check\"}",
         kEmptyRequestAnswer, 0},
        {"body one byte short", {kOrigin}, frame(kVersionRequest).substr(0, 4 + kVersionRequest.size() - 1),
         kEmptyRequestAnswer, 0},
        {"bytes after the frame are ignored", {kOrigin}, frame(kVersionRequest) + "garbage", framedVersion, 0},
        {"no browser argument", {}, frame(kVersionRequest), "", kFailedExit},
        {"three browser arguments", {kOrigin, kManifest, kExtensionId}, frame(kVersionRequest), "", kFailedExit},
        // "-textual": the request is the next argument; standard input is not read.
        {"textual", {"-textual", kVersionRequest}, frame("ignored"), framedVersion, 0},
        {"textual empty", {"-textual", ""}, "", kEmptyRequestAnswer, 0},
        {"textual not JSON", {"-textual", "not json"}, "", "", kFailedExit},
        {"textual without request", {"-textual"}, "", "", kFailedExit},
        // "-FIREFOX" (any case): raw text to the end of input, answer without prefix.
        {"firefox lower case, 4 arguments", {kManifest, kExtensionId, "-firefox"}, kVersionRequest,
         kVersionAnswer, 0},
        {"firefox, 3 arguments", {kOrigin, "-FireFox"}, kVersionRequest, kVersionAnswer, 0},
        {"firefox, 2 arguments refused", {"-FIREFOX"}, kVersionRequest, "", kFailedExit},
        {"firefox, 5 arguments refused", {kManifest, kExtensionId, "x", "-FIREFOX"}, kVersionRequest, "",
         kFailedExit},
        {"firefox, empty input is NUL bytes", {kManifest, kExtensionId, "-FIREFOX"}, "", "", kFailedExit},
        {"firefox, request filling the buffer", {kManifest, kExtensionId, "-FIREFOX"},
         nulPadded(kVersionRequest, 10240), kVersionAnswer, 0},
        {"firefox, request past 10240 bytes is cut", {kManifest, kExtensionId, "-FIREFOX"},
         "{\"action\":\"getVersion\",\"pad\":\"" + std::string(10240, 'x') + "\"}", "", kFailedExit},
        {"firefox textual", {"-textual", kVersionRequest, "-FIREFOX"}, "", kVersionAnswer, 0},
        {"firefox textual empty", {"-textual", "", "-FIREFOX"}, "", kEmptyRequestAnswer, 0},
        // "-IE": nothing is read; every run gets the empty-request answer.
        {"ie", {kOrigin, "-ie"}, kVersionRequest, kEmptyRequestAnswer, 0},
        {"firefox then ie: ie wins", {kOrigin, "-FIREFOX", "-IE"}, kVersionRequest, kEmptyRequestAnswer, 0},
        {"ie then firefox: firefox wins", {kOrigin, "-IE", "-FIREFOX"}, kVersionRequest, kVersionAnswer, 0},
    };
    for (const FramingCase& c : cases) {
        const auto result = runHost(ORVALIS_HOST_BIN, c.args, c.input);
        EXPECT_EQ(result.out, c.expectedOut) << c.name;
        EXPECT_EQ(result.exitCode, c.expectedExit) << c.name << "\n" << result.err;
    }
}

TEST_F(HostFramingTest, AnswerLengthCountsEveryByteOfTheText)
{
    const auto result = runHost(ORVALIS_HOST_BIN, {kOrigin}, frame(kVersionRequest));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.out.size(), 4 + kVersionAnswer.size());
    EXPECT_EQ(result.out.substr(0, 4), std::string("\x15\0\0\0", 4));   // 21 bytes, the line feed as one
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
}

TEST_F(HostFramingTest, LargeRequestIsReadWhole)
{
    // Several pipe buffers: the reader must loop over partial reads.
    const std::string request = "{\"action\":\"getVersion\",\"pad\":\"" + std::string(3 * 1024 * 1024, 'p') + "\"}";
    const auto result = runHost(ORVALIS_HOST_BIN, {kOrigin}, frame(request));
    EXPECT_EQ(result.out, frame(kVersionAnswer));
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(HostFramingTest, LargeRequestCutShortIsNeverRun)
{
    // Cut after several pipe buffers, and one byte before its end.
    const std::string request = "{\"action\":\"getVersion\",\"pad\":\"" + std::string(3 * 1024 * 1024, 'p') + "\"}";
    for (const std::size_t cut : {std::size_t(2 * 1024 * 1024), request.size() - 1}) {
        const auto result = runHost(ORVALIS_HOST_BIN, {kOrigin}, frame(request).substr(0, 4 + cut));
        EXPECT_EQ(result.out, kEmptyRequestAnswer) << cut;
        EXPECT_EQ(result.exitCode, 0) << cut;
    }
}

TEST_F(HostFramingTest, UnknownActionStillGetsOneFramedAnswer)
{
    for (const std::string& request : {std::string("{\"action\":\"noSuchAction\"}"), std::string("{\"x\":1}")}) {
        const auto result = runHost(ORVALIS_HOST_BIN, {kOrigin}, frame(request));
        ASSERT_GE(result.out.size(), 4u) << request;
        EXPECT_EQ(result.out.substr(0, 4), lengthPrefix(static_cast<std::uint32_t>(result.out.size() - 4)));
        EXPECT_EQ(result.out.rfind("{\"error\":", 4), 4u) << result.out;
        EXPECT_EQ(result.out.back(), '\n');
        EXPECT_EQ(result.exitCode, 0);
    }
}
