#include "host/OrvaliserFactoryAppImpl.h"

#include "host/ChannelAdapter.h"
#include "host/ProgramFile.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"
#include "host/base/NumberBaseConverter.h"

#include <dlfcn.h>

namespace OrvalisLibrary {

namespace {

// The names recorded for the dialog library; the getters look up eight of them.
const char* const kUiFunctionNames[] = {
    "GetUserPinConf",       "GetUserPinConfW",     "GetUserPin",          "GetUserPinW",
    "GetFilePathW",         "GetFilePath",         "GetFileWithPasswordW", "GetFileWithPassword",
    "GetMutipleFilePathsW", "GetMutipleFilePaths", "SetPasswordPolicy",   "SetFingerPrintAndSerial",
    "executeCommand",       "ShowMessage",
};

} // namespace

OrvaliserFactory::AppImpl::AppImpl() = default;

OrvaliserFactory::AppImpl::~AppImpl() = default;

SimpleChannel* OrvaliserFactory::AppImpl::getChannel()
{
    if (!channel)
        channel = std::make_unique<SimpleChannel>("SimpleChannel-01");
    return channel.get();
}

ChannelAdapter* OrvaliserFactory::AppImpl::getClientEndpoint()
{
    if (!clientEndpoint) {
        SimpleChannel* ch = getChannel();
        clientEndpoint = std::make_unique<ChannelAdapter>(ch);
        ch->attachClient(clientEndpoint.get());
    }
    return clientEndpoint.get();
}

Receiver* OrvaliserFactory::AppImpl::getReceiver()
{
    if (!receiver)
        receiver = std::make_unique<Receiver>(getChannel());
    return receiver.get();
}

bool OrvaliserFactory::AppImpl::loadUiLibrary()
{
    // Only the program's own folder, by absolute path: never the library search path.
    const std::string folder = programFolder();
    if (folder.empty())
        return false;
    const std::string path = folder + "/" + uiLibraryFileName;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    // Never closed: every factory holds one more reference until the process ends.
    std::vector<UiFunctionEntry> entries;
    for (const char* name : kUiFunctionNames)
        entries.push_back({module, name});
    uiRegistry[uiLibraryFileName] = std::move(entries);
    return true;
}

void* OrvaliserFactory::AppImpl::executeCommandFunction()
{
    return findUiFunction(uiLibraryFileName, "executeCommand");
}

void* OrvaliserFactory::AppImpl::getUserPinFunction(bool confirm)
{
    return findUiFunction(uiLibraryFileName, confirm ? "GetUserPinConf" : "GetUserPin");
}

void* OrvaliserFactory::AppImpl::getFilePathFunction()
{
    return findUiFunction(uiLibraryFileName, "GetFilePath");
}

void* OrvaliserFactory::AppImpl::setPasswordPolicyFunction()
{
    return findUiFunction(uiLibraryFileName, "SetPasswordPolicy");
}

void* OrvaliserFactory::AppImpl::setFingerPrintAndSerialFunction()
{
    return findUiFunction(uiLibraryFileName, "SetFingerPrintAndSerial");
}

void* OrvaliserFactory::AppImpl::getMultipleFilePathsFunction()
{
    return findUiFunction(uiLibraryFileName, "GetMutipleFilePaths");
}

void* OrvaliserFactory::AppImpl::getFileWithPasswordFunction()
{
    return findUiFunction(uiLibraryFileName, "GetFileWithPassword");
}

void* OrvaliserFactory::AppImpl::showMessageFunction()
{
    return findUiFunction(uiLibraryFileName, "ShowMessage");
}

const NumberBaseConverter* OrvaliserFactory::AppImpl::getBaseConverter(int conversion)
{
    switch (conversion) {
    case 0: return &NumberBaseConverter::decimalToBinary();
    case 1: return &NumberBaseConverter::binaryToDecimal();
    case 2: return &NumberBaseConverter::decimalToHexadecimal();
    case 3: return &NumberBaseConverter::hexadecimalToDecimal();
    default: return nullptr;
    }
}

void* OrvaliserFactory::AppImpl::getLibraryModule(const std::string& fileName) const
{
    const auto found = uiRegistry.find(fileName);
    if (found == uiRegistry.end() || found->second.empty())
        return nullptr;
    return found->second.front().module;
}

void* OrvaliserFactory::AppImpl::findUiFunction(const std::string& fileName, const std::string& name) const
{
    const auto found = uiRegistry.find(fileName);
    if (found == uiRegistry.end())
        return nullptr;
    for (const UiFunctionEntry& entry : found->second) {
        if (entry.name == name)
            return ::dlsym(entry.module, name.c_str());
    }
    return nullptr;
}

} // namespace OrvalisLibrary
