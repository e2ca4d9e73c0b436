#include "host/KestroApplication.h"

#include "host/KestroApplicationImpl.h"
#include "host/LogSetup.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

namespace OrvalisLibrary {

namespace {
KestroApplication* instance = nullptr;
}

KestroApplication* KestroApplication::getInstance()
{
    if (instance == nullptr)
        instance = new KestroApplication();   // lives until the process ends
    return instance;
}

KestroApplication::KestroApplication() : impl(std::make_unique<AppImpl>(this)) {}

KestroApplication::~KestroApplication() = default;

std::string KestroApplication::getDefaultText()
{
    return std::string();
}

bool KestroApplication::init(int argc, char** argv)
{
    configureLogging(argc > 0 && argv != nullptr ? argv[0] : nullptr);
    startLogging(argc, argv);
    impl->init(argc, argv);
    return true;
}

bool KestroApplication::process(std::string request)
{
    return impl->process(std::move(request));
}

std::string KestroApplication::getResponse()
{
    return impl->getResponse();
}

std::string KestroApplication::read()
{
    return impl->read();
}

std::string KestroApplication::write()
{
    return impl->write();
}

std::string KestroApplication::getProgramPath()
{
    return impl->programPath();
}

std::string KestroApplication::md5Digest(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string KestroApplication::askUserPin(bool confirm, const char* label, const char* secondLabel,
                                          int passwordPolicy)
{
    setPasswordPolicy(passwordPolicy);
    return impl->askUserPin(confirm, label, secondLabel);
}

std::string KestroApplication::askFilePath(const std::string& proposedPath)
{
    return impl->askFilePath(proposedPath);
}

std::string KestroApplication::askFileNameStub(const std::string& first, const std::string& second)
{
    return impl->askFileNameStub(first, second);
}

int KestroApplication::askMultipleFilePaths(char* folder, char** names)
{
    return impl->askMultipleFilePaths(folder, names);
}

int KestroApplication::setPasswordPolicy(int policy)
{
    return impl->setPasswordPolicy(policy);
}

int KestroApplication::setFingerPrintAndSerial(const char* fingerprint, const char* serialNumber)
{
    return impl->setFingerPrintAndSerial(fingerprint, serialNumber);
}

bool KestroApplication::askFileWithPassword(std::string& path, std::string& password, int passwordPolicy)
{
    setPasswordPolicy(passwordPolicy);
    return impl->askFileWithPassword(path, password);
}

void KestroApplication::runUiCommand(const DialogRequest& request, const Json::Value& incoming, Json::Value& result)
{
    impl->executeUiCommand(request, incoming, result);
}

int KestroApplication::showMessage(const char* caption, const char* text, unsigned int style)
{
    return impl->showMessage(caption, text, style);
}

} // namespace OrvalisLibrary
