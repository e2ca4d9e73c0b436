// getFilePath through the built host with the scripted test dialog library beside it.
#include "tests/fingerprint/HostCopy.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using fingerprint_test::HostCopy;

class GetFilePathTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        folder = env.path("Uma pasta com nome longo");
        ASSERT_EQ(orvalis_test::runShell("mkdir -p '" + folder + "'").exitCode, 0);
        host.place(TEST_DIALOG_LIBRARY, "libOrvaliserHostUI.so");
    }

    Json::Value run(const Json::Value& multiple, const std::vector<std::string>& answers, bool setMultiple = true)
    {
        std::string lines;
        for (const std::string& line : answers)
            lines += line + "\n";
        orvalis_test::writeFile(env.path("answers"), lines);
        std::remove(env.path("record").c_str());
        Json::Value request;
        request["action"] = "getFilePath";
        if (setMultiple)
            request["multiple"] = multiple;
        return host.run(request, {{"ORVALIS_TEST_DIALOG_ANSWERS", env.path("answers")},
                                  {"ORVALIS_TEST_DIALOG_RECORD", env.path("record")}});
    }

    // The names of the dialog functions called, in order.
    std::string calls()
    {
        std::ifstream in(env.path("record"));
        std::string names;
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("\"call\":\"");
            if (at != std::string::npos)
                names += line.substr(at + 8, line.find('"', at + 8) - at - 8) + " ";
        }
        return names;
    }

    static Json::Value result(const std::string& path, const std::vector<std::string>& files)
    {
        Json::Value answer;
        answer["result"]["path"] = path;
        answer["result"]["files"] = Json::Value(Json::arrayValue);
        for (const std::string& file : files)
            answer["result"]["files"].append(file);
        return answer;
    }

    HostCopy host{env.path("host")};
    std::string folder;
};

const char* const kCancelled = "Operação cancelada.";

TEST_F(GetFilePathTest, OneFileAnswersItsFolderAndPath)
{
    const std::string chosen = folder + "/relatório final.pdf";
    const Json::Value expected = result(folder + "/", {folder + "/relatório final.pdf"});
    // Only the text "true" asks for several files.
    EXPECT_EQ(run(Json::Value(), {chosen}, false), expected);
    EXPECT_EQ(calls(), "GetFilePath ");
    for (const Json::Value& multiple : {Json::Value("TRUE"), Json::Value(true), Json::Value("false")}) {
        EXPECT_EQ(run(multiple, {chosen}), expected) << fingerprint_test::compact(multiple);
        EXPECT_EQ(calls(), "GetFilePath ") << fingerprint_test::compact(multiple);
    }
}

TEST_F(GetFilePathTest, SeveralFilesKeepTheDialogsOrder)
{
    const Json::Value answer = run("true", {folder + "/\tc.xml|a b.pdf||b.txt|"});
    EXPECT_EQ(answer, result(folder + "/", {folder + "/c.xml", folder + "/a b.pdf", folder + "/b.txt"}));
    EXPECT_EQ(calls(), "GetMutipleFilePaths ");
}

TEST_F(GetFilePathTest, AFolderThatIsGoneAnswersAnEmptyPathAndBareNames)
{
    const std::string gone = env.path("gone");
    EXPECT_EQ(run(Json::Value(), {gone + "/x.pdf"}, false), result("", {"x.pdf"}));
    EXPECT_EQ(run("true", {gone + "/\tx.pdf|y.pdf|"}), result("", {"x.pdf", "y.pdf"}));
}

TEST_F(GetFilePathTest, CancelInEitherDialogAndAMissingLibrary)
{
    Json::Value cancelled;
    cancelled["error"] = kCancelled;
    EXPECT_EQ(run(Json::Value(), {}, false), cancelled);
    EXPECT_EQ(run("true", {}), cancelled);

    ASSERT_EQ(std::remove((host.folder() + "/libOrvaliserHostUI.so").c_str()), 0);
    EXPECT_EQ(run(Json::Value(), {folder + "/a.pdf"}, false), cancelled);
    EXPECT_EQ(run("true", {folder + "/\ta.pdf|"}), cancelled);
}

} // namespace
