#include "host/KestroApplicationImpl.h"
#include "host/ProgramFile.h"

#include "host/ChannelAdapter.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"
#include "host/Translator.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace OrvalisLibrary {

namespace {

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

KestroApplication::AppImpl::AppImpl(KestroApplication* owner)
    : owner(owner),
      channel(factory.getChannel()),
      clientEndpoint(factory.getClientEndpoint()),
      receiver(factory.getReceiver())
{
}

KestroApplication::AppImpl::~AppImpl() = default;

void KestroApplication::AppImpl::init(int count, char** arguments)
{
    argc = count;
    argv = arguments;
    readStrategy = std::make_unique<ReadFromConsoleChrome>(argv, argc, owner);
    writeStrategy = std::make_unique<WriteConsoleChrome>(argv, argc, owner);
    // The last browser flag wins; flags are matched without regard to case.
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        const std::string flag = upperCase(argv[i] != nullptr ? argv[i] : "");
        if (flag == "-FIREFOX") {
            readStrategy = std::make_unique<ReadFromConsoleFireFox>(argv, argc, owner);
            writeStrategy = std::make_unique<WriteConsoleFireFox>(argv, argc, owner);
        } else if (flag == "-IE") {
            readStrategy = std::make_unique<ReadFromConsoleIE>(argv, argc, owner);
            writeStrategy = std::make_unique<WriteConsoleIE>(argv, argc, owner);
        }
    }
}

std::string KestroApplication::AppImpl::read()
{
    return readStrategy->read();
}

bool KestroApplication::AppImpl::process(std::string request)
{
    if (requestMessage == nullptr && responseMessage == nullptr) {
        const std::unique_ptr<TranslatorMessage> translator = factory.createTranslator(request);
        requestMessage = translator->translate(std::move(request));
        clientEndpoint->send(requestMessage);
        return true;
    }
    requestMessage.reset();
    responseMessage.reset();
    return false;
}

std::string KestroApplication::AppImpl::getResponse()
{
    responseMessage = clientEndpoint->getMessage();
    if (responseMessage == nullptr)
        throw std::runtime_error("no answer was sent for the request");
    lastResponse = responseMessage->toString();
    if (requestMessage != nullptr) {
        requestMessage.reset();
        responseMessage.reset();
    }
    return lastResponse;
}

std::string KestroApplication::AppImpl::write()
{
    return writeStrategy->write();
}

std::string KestroApplication::AppImpl::programPath() const
{
    // Before init (or with no arguments) the running program's own file stands in.
    return argc > 0 && argv != nullptr && argv[0] != nullptr ? std::string(argv[0]) : currentProgramPath();
}

} // namespace OrvalisLibrary
