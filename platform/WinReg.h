#pragma once
// The registry calls, read only, under the Windows names, arguments and returned error codes.
//
// Each hive is one text file under $XDG_CONFIG_HOME/Orvaliser/registry/ ("HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE") in the form of a registry export:
//
//     [Software\Microsoft\Internet Explorer\Main]
//     "Default Download Directory"="D:\\Baixados"
//
// Key paths are relative to the hive (a leading "HKEY_...\" naming the same hive is also accepted);
// values are strings ("\\" and "\"" escaped, @ for the default value); lines of any other form are
// skipped. A key exists when a section names it or a key below it. Key and value names compare
// without case; subkeys enumerate in case-insensitive name order. The access mask is not checked
// (KEY_WOW64_32KEY included). What the files leave out reads from this machine (RegistryDefaults.h).
#include "platform/WinCrypt.h"

#include <memory>
#include <string>

struct RegistryKeyObject;
typedef RegistryKeyObject* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef FILETIME* PFILETIME;

extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;

constexpr DWORD ERROR_NO_MORE_ITEMS = 259;

// Opens `subKey` (null or "" for the key itself) below an open or predefined key. ERROR_FILE_NOT_FOUND
// for a missing key, ERROR_ACCESS_DENIED when the hive file cannot be read; *result is null then.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Counts and longest lengths of the key's subkeys and values (names in characters without the
// terminating zero, value data in bytes with it). Any out-argument may be null. No class names.
LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                      LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, PFILETIME lastWriteTime);

// The name of subkey `index`; *nameChars is the buffer's size on entry and the name's length (without
// the zero) on return. ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA when the name does not fit.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPSTR className,
                   LPDWORD classChars, PFILETIME lastWriteTime);

// A value's type (REG_SZ) and text with its terminating zero; *dataBytes is the buffer's size on
// entry and the size needed on return. Null `data` asks for the size only. ERROR_FILE_NOT_FOUND for
// a missing value, ERROR_MORE_DATA when the text does not fit (nothing is copied then).
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);

// Releases a key opened by RegOpenKeyExA; predefined keys stay.
LONG RegCloseKey(HKEY key);

namespace kplatform {

struct RegKeyCloser {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
// An open key, closed when it goes.
using UniqueRegKey = std::unique_ptr<RegistryKeyObject, RegKeyCloser>;

// $XDG_CONFIG_HOME/Orvaliser/registry
std::string registryFolder();

} // namespace kplatform
