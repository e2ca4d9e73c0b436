#include "host/OrvaliserFactory.h"

#include "Common/Headers/JsonKeys.h"
#include "host/OrvaliserFactoryAppImpl.h"
#include "host/Translator.h"
#include "host/base/HashTransformation.h"

namespace OrvalisLibrary {

const std::string OrvaliserFactory::uiLibraryFileName = "libOrvaliserHostUI.so";

OrvaliserFactory::OrvaliserFactory() : impl(std::make_unique<AppImpl>())
{
    impl->loadUiLibrary();
}

void OrvaliserFactory::setImpl(std::unique_ptr<AppImpl> newImpl)
{
    impl = std::move(newImpl);
}

OrvaliserFactory::~OrvaliserFactory() = default;

SimpleChannel* OrvaliserFactory::getChannel()
{
    return impl->getChannel();
}

ChannelAdapter* OrvaliserFactory::getClientEndpoint()
{
    return impl->getClientEndpoint();
}

Receiver* OrvaliserFactory::getReceiver()
{
    return impl->getReceiver();
}

std::unique_ptr<TranslatorMessage> OrvaliserFactory::createTranslator(const std::string&)
{
    return std::make_unique<JsonTranslator>();
}

void* OrvaliserFactory::getUserPinFunction(bool confirm)
{
    return impl->getUserPinFunction(confirm);
}

void* OrvaliserFactory::getFilePathFunction()
{
    return impl->getFilePathFunction();
}

void* OrvaliserFactory::getFileWithPasswordFunction()
{
    return impl->getFileWithPasswordFunction();
}

void* OrvaliserFactory::setPasswordPolicyFunction()
{
    return impl->setPasswordPolicyFunction();
}

void* OrvaliserFactory::setFingerPrintAndSerialFunction()
{
    return impl->setFingerPrintAndSerialFunction();
}

void* OrvaliserFactory::getMultipleFilePathsFunction()
{
    return impl->getMultipleFilePathsFunction();
}

void* OrvaliserFactory::executeCommandFunction()
{
    return impl->executeCommandFunction();
}

void* OrvaliserFactory::showMessageFunction()
{
    return impl->showMessageFunction();
}

const NumberBaseConverter* OrvaliserFactory::getBaseConverter(int conversion)
{
    return impl->getBaseConverter(conversion);
}

std::unique_ptr<HashTransformation> OrvaliserFactory::createHash(const std::string& name)
{
    return HashTransformation::create(name);
}

void* OrvaliserFactory::getLibraryModule(const std::string& fileName)
{
    return impl->getLibraryModule(fileName);
}

} // namespace OrvalisLibrary
