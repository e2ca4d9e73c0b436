// GetFilePath and GetMutipleFilePaths through dlopen with the scripted backend: Open or Save by the
// buffer's content, the proposal rule for file names, cancels, and the choices that are refused whole
// (long paths, invalid UTF-8, "|" in a name, several folders).
#include "tests/promptui/UiLibrary.h"

#include "host/base/JsonText.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace promptui_test;

namespace {

// The shared scripted fixture is used as it stands.
class FileDialogsTest : public ScriptedTest {};

// Builds a path of exactly n bytes from "/", padding, "/" and name. For n = 259 with "a.pfx" that
// is 252 'd's: 1 + 252 + 1 + 5 = 259. n must be at least name.size() + 2, or the unsigned
// subtraction wraps.
std::string pathWithLength(std::size_t n, const std::string& name = "a.pfx")
{
    return "/" + std::string(n - 2 - name.size(), 'd') + "/" + name;
}

TEST_F(FileDialogsTest, GetFilePathOpensOrSavesByTheBuffer)
{
    // A 259-byte path fits with its NUL in 260 bytes, and a 260-byte one does not. The cases
    // expect the first to be returned and the second refused.
    const std::string long259 = pathWithLength(259);
    const std::string long260 = pathWithLength(260);
    struct Case {
        std::string given;
        std::string scriptLine;
        std::string expected;
        const char* dialog;  // null: no dialog shown
    };
    // An empty buffer opens the Open chooser. Any given path opens the Save chooser with that path
    // proposed. A given path of 260 bytes shows no dialog and returns empty.
    const std::vector<Case> cases = {
        {"", step("openFile", "ok", {{"path", "/home/u/ação.pfx"}}), "/home/u/ação.pfx", "openFile"},
        {"", step("openFile", "cancel"), "", "openFile"},
        {"", step("openFile", "ok", {{"path", long259}}), long259, "openFile"},
        {"", step("openFile", "ok", {{"path", long260}}), "", "openFile"},
        {"/docs/cert.pfx", step("saveFile", "ok", {{"path", "/docs/out.pfx"}}), "/docs/out.pfx", "saveFile"},
        {"/docs/cert.pfx", step("saveFile", "cancel"), "", "saveFile"},
        {"/docs/cert.pfx", step("saveFile", "close"), "", "saveFile"},
        {"/docs/cert.pfx", step("saveFile", "ok", {{"path", long260}}), "", "saveFile"},
        {long260, "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given + " " + c.scriptLine);
        orvalis_test::writeFile(recordPath, "");
        if (!c.scriptLine.empty())
            script({c.scriptLine});
        // The 'q' filler shows which bytes the call zeroes. Without it, the check at 290 could not
        // tell written zeros from untouched ones.
        std::vector<char> buffer(2048, 'q');
        std::copy(c.given.begin(), c.given.end(), buffer.begin());
        buffer[c.given.size()] = '\0';
        ui().GetFilePath(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        if (!c.given.empty() && c.expected.empty()) {
            // A Save cancel zeroes the path (at least its first 260 bytes), never cutting it.
            const std::size_t zeroed = std::max<std::size_t>(260, c.given.size());
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + zeroed, [](char b) { return b == 0; }));
        }
        const auto shown = records();
        // A null dialog in the case means the record file must stay empty.
        if (c.dialog) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0]["dialog"].asString(), c.dialog);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_EQ(scriptLeft(), "");
    }
}

TEST_F(FileDialogsTest, SaveProposesOnlyValidFileNames)
{
    const std::string docs = env.path("docs");
    // The folder has to exist for the proposal to keep it.
    kplatform::makeFolders(docs);
    // Kept names: plain names, accented names, "." and "..". Dropped names: a leading or trailing
    // space, a trailing dot, any of < > : " | \, control bytes 0x01 and 0x1f, and the empty name.
    // The literal is split after \x01 so the "b" is not read as part of the hex escape.
    const std::vector<std::pair<std::string, bool>> names = {
        {"cert.pfx", true},  {"ação.pfx", true}, {".", true},      {"..", true},      {"a", true},
        {" a.pfx", false},   {"a.pfx ", false},  {"a.", false},    {"a<b", false},    {"a>b", false},
        {"a:b.pfx", false},  {"a\"b", false},    {"a|b", false},   {"a\\b", false},   {"a\x01" "b", false},
        {"a\x1f" "b", false}, {"", false},
    };
    for (const auto& [name, proposed] : names) {
        SCOPED_TRACE("[" + name + "]");
        orvalis_test::writeFile(recordPath, "");
        script({step("saveFile", "cancel")});
        // For the empty name, given is already the folder with its slash, so both outcomes are the
        // same text.
        std::string given = docs + "/" + name;
        std::vector<char> buffer(2048, 0);
        std::copy(given.begin(), given.end(), buffer.begin());
        ui().GetFilePath(buffer.data());
        const auto shown = records();
        ASSERT_EQ(shown.size(), 1u);
        // A name that may not stand is dropped; its folder stays.
        EXPECT_EQ(shown[0]["proposed"].asString(), proposed ? given : docs + "/");
    }
}

TEST_F(FileDialogsTest, SaveStartsInTheDocumentsFolderWhenTheProposalHasNoUsableFolder)
{
    const std::string documents = kplatform::documentsFolder();
    const std::string home = kplatform::profileFolder();
    const std::string desktop = kplatform::desktopFolder();
    // The desktop folder is created so that proposals inside it have a usable folder.
    kplatform::makeFolders(desktop);
    struct Case {
        std::string given;
        bool withDocuments;  // whether the documents folder exists
        std::string proposed;
    };
    // A relative name, or a folder that does not exist, is placed in the documents folder, keeping
    // the name when the name can stand. "/" counts as a usable folder. Once documents is gone, the
    // profile folder takes its place.
    const std::vector<Case> cases = {
        {desktop + "/FULANO DE TAL_123.pfx", true, desktop + "/FULANO DE TAL_123.pfx"},
        {desktop + "/FULANO DE TAL:123.pfx", true, desktop + "/"},
        {"/cert.pfx", true, "/cert.pfx"},
        {"cert.pfx", true, documents + "/cert.pfx"},
        {"a:b.pfx", true, documents + "/"},
        {env.path("nao/existe/cert.pfx"), true, documents + "/cert.pfx"},
        {"cert.pfx", false, home + "/cert.pfx"},
        {"a|b", false, home + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        if (c.withDocuments)
            kplatform::makeFolders(documents);
        else
            ::rmdir(documents.c_str());
        orvalis_test::writeFile(recordPath, "");
        script({step("saveFile", "cancel")});
        std::vector<char> buffer(2048, 0);
        std::copy(c.given.begin(), c.given.end(), buffer.begin());
        ui().GetFilePath(buffer.data());
        const auto shown = records();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["proposed"].asString(), c.proposed);
    }
}

TEST_F(FileDialogsTest, InvalidUtf8ChoiceIsACancel)
{
    // The script file carries the raw bytes of a name that is not UTF-8.
    script({"{\"dialog\":\"openFile\",\"button\":\"ok\",\"path\":\"/docs/a\xff\xfe.pfx\"}"});
    std::vector<char> buffer(2048, 0);
    ui().GetFilePath(buffer.data());
    // An OK with a name that is not UTF-8 returns the same empty buffer as a cancel.
    EXPECT_EQ(std::string(buffer.data()), "");
    // The dialog answered OK: the library refused the name itself.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["button"].asString(), "ok");
}

TEST_F(FileDialogsTest, MultipleSelectionGivesFolderAndNames)
{
    const std::string folder258 = "/" + std::string(256, 'f') + "/";  // 258 bytes: with its NUL it fits
    // 260 bytes plus the NUL does not fit, so the whole selection is refused.
    const std::string folder260 = "/" + std::string(258, 'f') + "/";
    struct Case {
        std::vector<std::string> paths;  // empty: cancel
        std::string folder;              // "" = nothing written
        std::string names;
    };
    // The folder keeps its trailing "/", and each name is followed by "|". A name containing "|"
    // is refused. So is a selection that spans two folders. Either way nothing is written.
    const std::vector<Case> cases = {
        {{"/docs/a.txt"}, "/docs/", "a.txt|"},
        {{"/docs/a.txt", "/docs/b.txt", "/docs/c.txt"}, "/docs/", "a.txt|b.txt|c.txt|"},
        {{"/raiz.txt"}, "/", "raiz.txt|"},
        {{"/docs/ação.txt"}, "/docs/", "ação.txt|"},
        {{folder258 + "a.txt"}, folder258, "a.txt|"},
        {{folder260 + "a.txt"}, "", ""},
        {{"/docs/a|b.txt"}, "", ""},
        {{"/docs/a.txt", "/outra/b.txt"}, "", ""},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names + " in " + c.folder.substr(0, 20));
        if (c.paths.empty()) {
            script({step("openFiles", "cancel")});
        } else {
            // The openFiles line carries a paths array, so it is built as JSON and written compact
            // on one line.
            Json::Value l(Json::objectValue);
            l["dialog"] = "openFiles";
            l["button"] = "ok";
            for (const std::string& p : c.paths)
                l["paths"].append(p);
            script({OrvalisLibrary::toCompactJson(l)});
        }
        // The 'q' filler lets the check at 416 see that the folder buffer was left untouched.
        std::vector<char> folder(2048, 'q');
        char sentinel = 0;
        // names starts at a local sentinel. The call replaces the pointer only when it returns a
        // selection.
        char* names = &sentinel;
        ui().GetMutipleFilePaths(folder.data(), &names);
        if (c.folder.empty()) {
            EXPECT_EQ(names, &sentinel);
            EXPECT_EQ(folder[0], 'q');
        } else {
            ASSERT_NE(names, &sentinel);
            EXPECT_EQ(std::string(folder.data()), c.folder);
            EXPECT_EQ(std::string(names), c.names);
            // The test frees the names array with delete[], so the array it was handed must have
            // come from new[].
            delete[] names;
        }
        EXPECT_EQ(scriptLeft(), "");
    }
}

} // namespace
