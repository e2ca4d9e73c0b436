#include "tests/promptui/UiLibrary.h"

#include "host/base/JsonText.h"
#include "host/base/JsonWrapper.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace promptui_test {

namespace {

template <typename F>
void bind(void* module, const char* name, F& function)
{
    void* address = ::dlsym(module, name);
    if (!address)
        throw std::runtime_error(std::string("the dialog library does not export ") + name);
    function = reinterpret_cast<F>(address);
}

void* libraryModule()
{
    static void* module = [] {
        void* m = ::dlopen(ORVALIS_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!m)
            throw std::runtime_error(std::string("cannot load the dialog library: ") + ::dlerror());
        return m;
    }();
    return module;
}

struct MemorySearch {
    std::string bytes;
    bool found = false;
};

// A plain byte loop without address checks: the segments hold the sanitizer's red zones between globals.
__attribute__((no_sanitize_address)) bool containsBytes(const char* begin, std::size_t size, const std::string& bytes)
{
    if (bytes.empty() || size < bytes.size())
        return false;
    for (std::size_t at = 0; at + bytes.size() <= size; ++at) {
        std::size_t i = 0;
        while (i < bytes.size() && begin[at + i] == bytes[i])
            ++i;
        if (i == bytes.size())
            return true;
    }
    return false;
}

int searchWritableSegments(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<MemorySearch*>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libOrvaliserHostUI.so"))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W))
            continue;
        const char* begin = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
        if (containsBytes(begin, segment.p_memsz, search->bytes))
            search->found = true;
    }
    return 0;
}

} // namespace

const UiLibrary& ui()
{
    static const UiLibrary library = [] {
        void* m = libraryModule();
        UiLibrary l{};
        bind(m, "GetUserPin", l.GetUserPin);
        bind(m, "GetUserPinW", l.GetUserPinW);
        bind(m, "GetUserPinConf", l.GetUserPinConf);
        bind(m, "GetUserPinConfW", l.GetUserPinConfW);
        bind(m, "GetFileWithPassword", l.GetFileWithPassword);
        bind(m, "GetFileWithPasswordW", l.GetFileWithPasswordW);
        bind(m, "GetFilePath", l.GetFilePath);
        bind(m, "GetMutipleFilePaths", l.GetMutipleFilePaths);
        bind(m, "SetPasswordPolicy", l.SetPasswordPolicy);
        bind(m, "SetFingerPrintAndSerial", l.SetFingerPrintAndSerial);
        bind(m, "executeCommand", l.executeCommand);
        bind(m, "ShowMessage", l.ShowMessage);
        return l;
    }();
    return library;
}

bool inLibraryMemory(const std::string& bytes)
{
    libraryModule();
    MemorySearch search{bytes};
    ::dl_iterate_phdr(searchWritableSegments, &search);
    return search.found;
}

Json::Value Reply::json() const
{
    return OrvalisLibrary::JsonWrapper().parse(text);
}

Reply execute(const std::string& request)
{
    char* reply = nullptr;
    Reply r;
    r.length = ui().executeCommand(request.c_str(), &reply);
    if (reply) {
        r.text = reply;
        delete[] reply;
    }
    return r;
}

void ScriptedTest::SetUp()
{
    scriptPath = env.path("dialog-script.jsonl");
    recordPath = env.path("dialog-record.jsonl");
    orvalis_test::writeFile(scriptPath, "");
    ::setenv("ORVALIS_DIALOG_SCRIPT", scriptPath.c_str(), 1);
    ::setenv("ORVALIS_DIALOG_RECORD", recordPath.c_str(), 1);
}

void ScriptedTest::TearDown()
{
    ::unsetenv("ORVALIS_DIALOG_SCRIPT");
    ::unsetenv("ORVALIS_DIALOG_RECORD");
}

void ScriptedTest::script(const std::vector<std::string>& lines)
{
    std::string text = orvalis_test::readFile(scriptPath);
    for (const std::string& l : lines)
        text += l + "\n";
    orvalis_test::writeFile(scriptPath, text);
}

std::string ScriptedTest::recordText() const
{
    return orvalis_test::pathExists(recordPath) ? orvalis_test::readFile(recordPath) : std::string();
}

std::vector<Json::Value> ScriptedTest::records() const
{
    std::vector<Json::Value> out;
    std::istringstream in(recordText());
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(OrvalisLibrary::JsonWrapper().parse(l));
    return out;
}

std::string ScriptedTest::scriptLeft() const
{
    return orvalis_test::readFile(scriptPath);
}

std::vector<std::string> ScriptedTest::messages() const
{
    std::vector<std::string> out;
    for (const Json::Value& r : records())
        if (r["dialog"].asString() == "message" || r["dialog"].asString() == "confirm")
            out.push_back(r["text"].asString());
    return out;
}

std::string step(const std::string& kind, const std::string& button,
                 const std::vector<std::pair<std::string, std::string>>& typed)
{
    Json::Value l(Json::objectValue);
    l["dialog"] = kind;
    l["button"] = button;
    for (const auto& member : typed)
        l[member.first] = member.second;
    return OrvalisLibrary::toCompactJson(l);
}

std::string getPinRequest(const std::string& commandParams, const std::string& originalMessage)
{
    return R"({"messageParams":{"action":"getPin","commandParams":)" + commandParams + R"(},"originalMessage":)" +
           originalMessage + "}";
}

std::string getPinConfirmationRequest(const std::string& commandParams)
{
    return R"({"messageParams":{"action":"getPinWithConfirmation","commandParams":)" + commandParams +
           R"(},"originalMessage":{}})";
}

std::string textOfLength(std::size_t n)
{
    std::string text;
    while (text.size() < n)
        text += "Ab1";
    text.resize(n);
    return text;
}

} // namespace promptui_test
