#include "host/KestroApplication.h"

#include "host/KestroApplicationImpl.h"
#include "host/LogSetup.h"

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

bool KestroApplication::process(const std::string& request)
{
    return impl->process(request);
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

} // namespace OrvalisLibrary
