#pragma once
// CNG key storage: signing and decrypting with a key handle. These calls answer a status and leave
// the thread's last error alone.
#include "platform/WinBase.h"

#include <cstdint>

typedef LONG SECURITY_STATUS;
typedef std::uintptr_t NCRYPT_KEY_HANDLE;
typedef std::uintptr_t NCRYPT_HANDLE;
typedef std::uintptr_t NCRYPT_PROV_HANDLE;

struct BCRYPT_PKCS1_PADDING_INFO {
    LPCWSTR pszAlgId;  // "SHA1", "SHA256", "SHA384", "SHA512", "MD5"; null: no DigestInfo
};

constexpr DWORD BCRYPT_PAD_PKCS1 = 0x00000002;
constexpr DWORD NCRYPT_PAD_PKCS1_FLAG = 0x00000002;
#define BCRYPT_SHA1_ALGORITHM L"SHA1"
#define BCRYPT_SHA256_ALGORITHM L"SHA256"
#define BCRYPT_SHA384_ALGORITHM L"SHA384"
#define BCRYPT_SHA512_ALGORITHM L"SHA512"
#define MS_KEY_STORAGE_PROVIDER L"Microsoft Software Key Storage Provider"

// Null `signature` asks for the length in `*result`.
SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE key, void* paddingInfo, BYTE* hash, DWORD hashLength,
                               BYTE* signature, DWORD signatureLength, DWORD* result, DWORD flags);
// Null `output` asks for the largest possible length in `*result`.
SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE key, BYTE* input, DWORD inputLength, void* paddingInfo,
                              BYTE* output, DWORD outputLength, DWORD* result, DWORD flags);
SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE object);
// Only MS_KEY_STORAGE_PROVIDER (or null, its default) is known.
SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* provider, LPCWSTR providerName, DWORD flags);
// A missing key answers NTE_BAD_KEYSET.
SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key, LPCWSTR keyName,
                              DWORD legacyKeySpec, DWORD flags);
// Removes the key from its storage; on success the handle is freed too.
SECURITY_STATUS NCryptDeleteKey(NCRYPT_KEY_HANDLE key, DWORD flags);
