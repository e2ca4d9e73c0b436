#pragma once
// The application's state; only KestroApplication and its own source files see it.
#include "host/Channel.h"
#include "host/KestroApplication.h"
#include "host/OrvaliserFactory.h"
#include "host/ReadStrategy.h"
#include "host/WriteStrategy.h"

#include <memory>
#include <string>

namespace OrvalisLibrary {

class SimpleChannel;
class ChannelAdapter;
class Receiver;

class KestroApplication::AppImpl {
public:
    explicit AppImpl(KestroApplication* owner);
    AppImpl(const AppImpl&) = delete;
    AppImpl& operator=(const AppImpl&) = delete;
    virtual ~AppImpl();

    virtual std::string write();
    virtual std::string getResponse();
    virtual bool process(std::string request);
    virtual std::string askUserPin(bool confirm, const char* label, const char* secondLabel);
    virtual std::string askFilePath(const std::string& proposedPath);
    virtual std::string askFileNameStub(const std::string& first, const std::string& second);
    virtual int setFingerPrintAndSerial(const char* fingerprint, const char* serialNumber);
    virtual int setPasswordPolicy(int policy);
    virtual int askMultipleFilePaths(char* folder, char** names);
    // The request text for executeCommand: compact JSON with its final line feed.
    virtual std::string buildUiCommandJson(const DialogRequest& request, const Json::Value& incoming);
    virtual void executeUiCommand(const DialogRequest& request, const Json::Value& incoming, Json::Value& result);
    virtual bool askFileWithPassword(std::string& path, std::string& password);
    virtual int showMessage(const char* caption, const char* text, unsigned int style);

    // Keeps the command line and installs the read and write strategies of its browser mode.
    void init(int argc, char** argv);
    std::string read();
    std::string programPath() const;

private:
    KestroApplication* owner;
    OrvaliserFactory factory;
    SimpleChannel* channel;
    ChannelAdapter* clientEndpoint;
    Receiver* receiver;
    std::unique_ptr<ReadStrategy> readStrategy;
    std::unique_ptr<WriteStrategy> writeStrategy;
    char** argv = nullptr;
    int argc = 0;
    std::string lastResponse;
    MessagePtr requestMessage;
    MessagePtr responseMessage;
};

} // namespace OrvalisLibrary
