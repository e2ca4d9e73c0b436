#pragma once
// Binds the entry points of a PKCS#11 library. Each library is loaded once per process and path and is
// never unloaded; only libraries in the allowed set (Pkcs11Registry.h) are loaded at all.
#include <p11-kit/pkcs11.h>

#include <string>

namespace kestro {
namespace signer {

// The 24 entry points the token repository binds, in this order. An entry the library does not export
// stays null; callers must check before calling it.
struct Pkcs11FunctionTable {
    CK_C_Initialize C_Initialize = nullptr;
    CK_C_Finalize C_Finalize = nullptr;
    CK_C_GetMechanismList C_GetMechanismList = nullptr;
    CK_C_OpenSession C_OpenSession = nullptr;
    CK_C_CloseSession C_CloseSession = nullptr;
    CK_C_Login C_Login = nullptr;
    CK_C_Logout C_Logout = nullptr;
    CK_C_GetSlotList C_GetSlotList = nullptr;
    CK_C_GetTokenInfo C_GetTokenInfo = nullptr;
    CK_C_GetMechanismInfo C_GetMechanismInfo = nullptr;
    CK_C_FindObjectsInit C_FindObjectsInit = nullptr;
    CK_C_FindObjects C_FindObjects = nullptr;
    CK_C_FindObjectsFinal C_FindObjectsFinal = nullptr;
    CK_C_CreateObject C_CreateObject = nullptr;
    CK_C_DestroyObject C_DestroyObject = nullptr;
    CK_C_GetAttributeValue C_GetAttributeValue = nullptr;
    CK_C_SetAttributeValue C_SetAttributeValue = nullptr;
    CK_C_GenerateKeyPair C_GenerateKeyPair = nullptr;
    CK_C_SignInit C_SignInit = nullptr;
    CK_C_Sign C_Sign = nullptr;
    CK_C_EncryptInit C_EncryptInit = nullptr;
    CK_C_Encrypt C_Encrypt = nullptr;
    CK_C_DecryptInit C_DecryptInit = nullptr;
    CK_C_Decrypt C_Decrypt = nullptr;
};

// The table of the library at `modulePath`, from the process-wide cache (keyed by the path exactly as
// given) or by loading it. Throws std::runtime_error "Module not loaded" when the path is not in the
// allowed set or the library cannot be loaded; nothing is cached then, so a later call tries again.
Pkcs11FunctionTable loadPkcs11Module(const std::wstring& modulePath);

} // namespace signer
} // namespace kestro
