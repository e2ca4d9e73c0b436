#include "host/KestroOSUtility.h"

#include "host/KestroApplication.h"
#include "host/ProgramFile.h"
#include "platform/Folders.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>

class KestroOSUtility::Impl {
public:
    virtual ~Impl() = default;

    virtual std::string getVersion()
    {
        OrvalisLibrary::VersionRecord record{};
        if (!OrvalisLibrary::readVersionRecord(programPath(), record))
            throw std::runtime_error("Erro in API GetFileVersionInfoSize");
        char text[260];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(record.productVersionMS >> 16),
                      static_cast<int>(record.productVersionMS & 0xffff),
                      static_cast<int>(record.productVersionLS >> 16),
                      static_cast<int>(record.productVersionLS & 0xffff));
        return text;
    }

private:
    // The program path the application was started with; the running program's own file when that
    // is not known yet or is a bare name found through the search path.
    static std::string programPath()
    {
        const std::string path = OrvalisLibrary::KestroApplication::getInstance()->getProgramPath();
        if (path.find('/') == std::string::npos)
            return OrvalisLibrary::currentProgramPath();
        return path;
    }
};

KestroOSUtility* KestroOSUtility::getInstance()
{
    static KestroOSUtility instance;
    return &instance;
}

KestroOSUtility::KestroOSUtility() : impl(std::make_unique<Impl>()) {}

KestroOSUtility::~KestroOSUtility() = default;

KestroOSUtility::ModuleHandle KestroOSUtility::loadLibrary(std::string path)
{
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool KestroOSUtility::freeLibrary(ModuleHandle module)
{
    return module && ::dlclose(module) == 0;
}

KestroOSUtility::ProcAddress KestroOSUtility::getProcAddress(ModuleHandle module, std::string name)
{
    return module ? ::dlsym(module, name.c_str()) : nullptr;
}

std::string KestroOSUtility::getSpecialFolderPath(std::string name)
{
    std::string path;
    if (name == "CSIDL_DESKTOPDIRECTORY")
        path = kplatform::desktopFolder();
    else if (name == "CSIDL_PROFILE")
        path = kplatform::profileFolder();
    else if (name == "CSIDL_PERSONAL")
        path = kplatform::documentsFolder();
    if (path.empty())
        throw "Error retrieving path.";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string KestroOSUtility::getVersion()
{
    return impl->getVersion();
}
