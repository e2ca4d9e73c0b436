// The scripted window of test builds. ORVALIS_DIALOG_SCRIPT names a file of JSON lines, taken (and
// removed from the file) one per button event: {"dialog": "installer", "button": "ok"} presses
// "Instalar cadeias"; "cancel" or "close" closes the window, and so does a line of another kind or no
// line left. ORVALIS_DIALOG_RECORD gets one JSON line per event: the window's texts, the button and, for
// a press, every (progress, status) pair of the run in order.
#ifdef ORVALIS_TEST_BACKEND

#include "chaininstaller/Installer.h"
#include "chaininstaller/InstallerTexts.h"
#include "chaininstaller/ui/InstallerBackend.h"
#include "host/base/JsonText.h"
#include "host/base/JsonWrapper.h"
#include "host/base/ParseException.h"
#include "host/base/TextConversion.h"
#include "platform/AtomicFile.h"

#include <json/value.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestro {
namespace detection {
namespace {

// The first non-blank line of the script, removed from the file; null when it is not an installer line.
Json::Value takeLine()
{
    const char* script = std::getenv("ORVALIS_DIALOG_SCRIPT");
    std::ifstream in(script ? script : "", std::ios::binary);
    if (!in)
        return Json::Value();
    std::stringstream all;
    all << in.rdbuf();
    std::string first, rest;
    std::istringstream lines(all.str());
    for (std::string line; std::getline(lines, line);) {
        if (first.empty() && line.find_first_not_of(" \t\r") != std::string::npos)
            first = line;
        else if (!line.empty())
            rest += line + "\n";
    }
    try {
        // A script that cannot be rewritten would hand out the same line again: it ends the window.
        kplatform::writeFileAtomically(script, rest, 0600);
        Json::Value parsed = OrvalisLibrary::JsonWrapper().parse(first);
        if (parsed["dialog"].isString() && parsed["dialog"].asString() == "installer")
            return parsed;
    } catch (const OrvalisLibrary::ParseException&) {
        // Not a JSON object (also an empty script): closes the window like a line of another kind.
    } catch (const std::exception&) {
    }
    return Json::Value();
}

void record(const Json::Value& entry)
{
    const char* path = std::getenv("ORVALIS_DIALOG_RECORD");
    if (!path || !*path)
        return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << OrvalisLibrary::toCompactJson(entry) << "\n";
}

class RecordingView : public InstallerView {
public:
    void show(int progress, const std::wstring& status) override
    {
        Json::Value pair(Json::objectValue);
        pair["progress"] = progress;
        pair["status"] = OrvalisLibrary::wideStringConverter.to_bytes(status);
        updates.append(pair);
    }
    Json::Value updates{Json::arrayValue};
};

} // namespace

int runScriptedInstallerWindow()
{
    for (;;) {
        const Json::Value line = takeLine();
        Json::Value entry(Json::objectValue);
        entry["dialog"] = "installer";
        entry["title"] = texts::windowTitle;
        entry["buttonText"] = texts::installButton;
        entry["version"] = texts::version;
        const std::string button = line.isNull() || !line["button"].isString() ? "cancel" : line["button"].asString();
        entry["button"] = button;
        if (line.isNull())
            entry["script"] = "no matching line";
        if (button != "ok") {
            record(entry);
            return 0;
        }
        // As in the window: the run on a worker thread while the window waits.
        RecordingView view;
        InstallerContext context{view};
        std::thread worker([&] { installChains(context); });
        worker.join();
        entry["updates"] = view.updates;
        record(entry);
    }
}

} // namespace detection
} // namespace kestro

#endif
