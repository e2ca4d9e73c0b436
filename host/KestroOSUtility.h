#pragma once
// Operating-system services the commands need: dynamic libraries, the user's special folders by
// name, and the product version recorded in the program file.
#include <memory>
#include <string>

class KestroOSUtility {
public:
    using ModuleHandle = void*;
    using ProcAddress = void*;

    // The process-wide object; never null.
    static KestroOSUtility* getInstance();

    KestroOSUtility(const KestroOSUtility&) = delete;
    KestroOSUtility& operator=(const KestroOSUtility&) = delete;

    // Null when the library cannot be loaded.
    virtual ModuleHandle loadLibrary(std::string path);
    virtual bool freeLibrary(ModuleHandle module);
    // Null when missing.
    virtual ProcAddress getProcAddress(ModuleHandle module, std::string name);
    // "CSIDL_DESKTOPDIRECTORY", "CSIDL_PROFILE" or "CSIDL_PERSONAL" (exact case); any other name, or
    // a folder that cannot be found, throws the C text "Error retrieving path.".
    virtual std::string getSpecialFolderPath(std::string name);
    // The program's product version, "a.b.c.d"; throws std::runtime_error
    // ("Erro in API GetFileVersionInfoSize") when the program file holds no version record.
    virtual std::string getVersion();

    virtual ~KestroOSUtility();

private:
    class Impl;

    KestroOSUtility();

    std::unique_ptr<Impl> impl;
};
