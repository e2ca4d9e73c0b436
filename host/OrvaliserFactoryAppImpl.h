#pragma once
// The factory's implementation object: owner of the channel, the client endpoint and the receiver,
// and the registry of the dialog library's function names.
#include "host/OrvaliserFactory.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvalisLibrary {

class OrvaliserFactory::AppImpl {
public:
    struct UiFunctionEntry {
        void* module;
        std::string name;
    };

    AppImpl();
    AppImpl(const AppImpl&) = delete;
    AppImpl& operator=(const AppImpl&) = delete;
    virtual ~AppImpl();

    virtual SimpleChannel* getChannel();
    virtual ChannelAdapter* getClientEndpoint();
    virtual Receiver* getReceiver();
    // Loads the dialog library from the program's folder by absolute path and records its 14
    // function names; false when it cannot be loaded. The library is never unloaded.
    virtual bool loadUiLibrary();
    virtual void* executeCommandFunction();
    virtual void* getUserPinFunction(bool confirm);
    virtual void* getFilePathFunction();
    virtual void* setPasswordPolicyFunction();
    virtual void* setFingerPrintAndSerialFunction();
    virtual void* getMultipleFilePathsFunction();
    virtual void* getFileWithPasswordFunction();
    virtual void* showMessageFunction();
    virtual const NumberBaseConverter* getBaseConverter(int conversion);
    virtual std::unique_ptr<kestro::signer::Repository> createRepository(const std::string& kind,
                                                                         const std::string& provider);

    void* getLibraryModule(const std::string& fileName) const;
    // The named function of a recorded library, looked up now; null when missing.
    void* findUiFunction(const std::string& fileName, const std::string& name) const;

private:
    // Destroyed in reverse order: the receiver and its commands first.
    std::unique_ptr<SimpleChannel> channel;
    std::unique_ptr<ChannelAdapter> clientEndpoint;
    std::unique_ptr<Receiver> receiver;
    std::map<std::string, std::vector<UiFunctionEntry>> uiRegistry;
};

} // namespace OrvalisLibrary
