// OrvaliserHost: started by the browser once per request; one framed request in, one answer out.
#include "Common/Headers/Log.h"
#include "host/ConsoleIO.h"
#include "host/KestroApplication.h"
#include "host/LogSetup.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

const char* const kInvalidMessage = "Process OrvalyserHost.exe - Invaild message -  KestroSigner.exe";
const std::string kEmptyRequestAnswer = "{ \"error\": \"Mensagem vazia\" }";

int failed()
{
    OrvalisLibrary::logInfoMessage(kInvalidMessage);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace OrvalisLibrary;

    // PINs and passwords pass through this process: it never leaves a core file, whatever limit it inherited
    // or wherever the system pipes its dumps, and no other process of the user may attach to it or read
    // its memory.
    const struct rlimit noCore = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return -1;

    // Standard output carries the answer and nothing else.
    silenceConsoleLogging();

    KestroApplication* application = nullptr;
    try {
        application = KestroApplication::getInstance();
        application->init(argc, argv);
    } catch (...) {
        return failed();
    }

    try {
        std::string request = application->read();
        logInfo("Read message from client %s", request);
        if (request.empty()) {
            writeFully(STDOUT_FILENO,
                       lengthPrefix(static_cast<std::uint32_t>(kEmptyRequestAnswer.size())) + kEmptyRequestAnswer);
            return 0;
        }
        application->process(std::move(request));
        application->write();
        return 0;
    } catch (...) {
        return failed();
    }
}
