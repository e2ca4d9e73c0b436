#include "signer/Pkcs11Module.h"

#include "host/base/TextConversion.h"
#include "signer/Pkcs11Registry.h"

#include <dlfcn.h>

#include <map>
#include <stdexcept>

namespace kestro {
namespace signer {
namespace {

std::map<std::wstring, Pkcs11FunctionTable>& moduleCache()
{
    static std::map<std::wstring, Pkcs11FunctionTable> cache;
    return cache;
}

template <typename F>
void bind(void* library, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(::dlsym(library, name));
}

[[noreturn]] void notLoaded()
{
    throw std::runtime_error("Module not loaded");
}

} // namespace

Pkcs11FunctionTable loadPkcs11Module(const std::wstring& modulePath)
{
    auto& cache = moduleCache();
    auto cached = cache.find(modulePath);
    if (cached != cache.end())
        return cached->second;

    std::string path;
    try {
        path = OrvalisLibrary::wideStringConverter.to_bytes(modulePath);
    } catch (const std::exception&) {
        notLoaded();
    }
    if (path.find('\0') != std::string::npos)
        notLoaded();
    // A library outside the allowed set is never opened, so none of its code runs.
    const std::string allowed = resolveAllowedPkcs11Module(path);
    if (allowed.empty())
        notLoaded();
    void* library = ::dlopen(allowed.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library)
        notLoaded();

    Pkcs11FunctionTable table;
    bind(library, "C_Initialize", table.C_Initialize);
    bind(library, "C_Finalize", table.C_Finalize);
    bind(library, "C_GetMechanismList", table.C_GetMechanismList);
    bind(library, "C_OpenSession", table.C_OpenSession);
    bind(library, "C_CloseSession", table.C_CloseSession);
    bind(library, "C_Login", table.C_Login);
    bind(library, "C_Logout", table.C_Logout);
    bind(library, "C_GetSlotList", table.C_GetSlotList);
    bind(library, "C_GetTokenInfo", table.C_GetTokenInfo);
    bind(library, "C_GetMechanismInfo", table.C_GetMechanismInfo);
    bind(library, "C_FindObjectsInit", table.C_FindObjectsInit);
    bind(library, "C_FindObjects", table.C_FindObjects);
    bind(library, "C_FindObjectsFinal", table.C_FindObjectsFinal);
    bind(library, "C_CreateObject", table.C_CreateObject);
    bind(library, "C_DestroyObject", table.C_DestroyObject);
    bind(library, "C_GetAttributeValue", table.C_GetAttributeValue);
    bind(library, "C_SetAttributeValue", table.C_SetAttributeValue);
    bind(library, "C_GenerateKeyPair", table.C_GenerateKeyPair);
    bind(library, "C_SignInit", table.C_SignInit);
    bind(library, "C_Sign", table.C_Sign);
    bind(library, "C_EncryptInit", table.C_EncryptInit);
    bind(library, "C_Encrypt", table.C_Encrypt);
    bind(library, "C_DecryptInit", table.C_DecryptInit);
    bind(library, "C_Decrypt", table.C_Decrypt);

    cache.emplace(modulePath, table);
    return table;
}

} // namespace signer
} // namespace kestro
