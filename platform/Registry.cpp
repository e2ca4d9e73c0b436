// The registry calls over the hive files (RegistryHive.h). An open key holds what the hive held when
// it was opened.
#include "platform/RegistryHive.h"
#include "platform/WinReg.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

using kplatform::registry::Hive;
using kplatform::registry::HiveContents;

// An open key holds its hive, whether it is one of the two roots, its path, and copies of its
// subkeys and name-value pairs taken when it was opened.
struct RegistryKeyObject {
    Hive hive;
    bool predefined;
    std::string path;
    std::vector<std::string> subkeys;
    std::vector<std::pair<std::string, std::string>> values;
};

namespace {

// The roots hold no contents of their own; their addresses serve as HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE.
RegistryKeyObject currentUserRoot{Hive::CurrentUser, true, std::string(), {}, {}};
RegistryKeyObject localMachineRoot{Hive::LocalMachine, true, std::string(), {}, {}};

bool predefined(HKEY key)
{
    return key == &currentUserRoot || key == &localMachineRoot;
}

LONG status(DWORD code)
{
    return static_cast<LONG>(code);
}

// What the key holds now: a predefined key reads its hive at each call.
LONG snapshot(HKEY key, RegistryKeyObject& out)
{
    // Copies an opened key as it stands, or loads the hive's top level for a root. Roots therefore
    // see changes and opened keys do not. A hive that cannot be loaded answers access denied.
    if (!key)
        return status(ERROR_INVALID_HANDLE);
    if (!predefined(key)) {
        out = *key;
        return status(ERROR_SUCCESS);
    }
    try {
        const HiveContents contents = HiveContents::load(key->hive);
        out = RegistryKeyObject{key->hive, true, std::string(), contents.subkeys(""), contents.values("")};
    } catch (const std::exception&) {
        return status(ERROR_ACCESS_DENIED);
    }
    return status(ERROR_SUCCESS);
}

// Copies `text` with its terminating zero; the caller checked the room.
void copyText(const std::string& text, LPSTR buffer)
{
    // Writes size + 1 bytes, so "Run" takes 4.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

} // namespace

HKEY const HKEY_CURRENT_USER = &currentUserRoot;
HKEY const HKEY_LOCAL_MACHINE = &localMachineRoot;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result)
{
    if (!result)
        return status(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    if (!key)
        return status(ERROR_INVALID_HANDLE);
    // The path is relative to any key, root or opened, and the hive is loaded anew, so the
    // existence check sees the hive as it is now.
    const std::string path = kplatform::registry::joinPath(key->path, subKey ? subKey : "");
    // Running out of memory answers ERROR_NOT_ENOUGH_MEMORY because bad_alloc is caught ahead of
    // the general handler; any other failure is access denied.
    try {
        const HiveContents contents = HiveContents::load(key->hive);
        if (!contents.exists(path))
            return status(ERROR_FILE_NOT_FOUND);
        *result = new RegistryKeyObject{key->hive, false, path, contents.subkeys(path), contents.values(path)};
    } catch (const std::bad_alloc&) {
        return status(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::exception&) {
        return status(ERROR_ACCESS_DENIED);
    }
    return status(ERROR_SUCCESS);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                      LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, PFILETIME lastWriteTime)
{
    RegistryKeyObject now{Hive::CurrentUser, false, std::string(), {}, {}};
    const LONG got = snapshot(key, now);
    if (got != status(ERROR_SUCCESS))
        return got;
    DWORD longestSubkey = 0;
    for (const std::string& name : now.subkeys)
        longestSubkey = std::max(longestSubkey, static_cast<DWORD>(name.size()));
    DWORD longestName = 0;
    DWORD longestData = 0;
    for (const auto& value : now.values) {
        longestName = std::max(longestName, static_cast<DWORD>(value.first.size()));
        // Data length counts the terminating zero, so a value "abc" gives 4; name lengths do not
        // count it.
        longestData = std::max(longestData, static_cast<DWORD>(value.second.size() + 1));
    }
    // Keys have no class and no write time here: the class is empty and the time is zero.
    if (className && classChars && *classChars > 0)
        className[0] = '\0';
    if (classChars)
        *classChars = 0;
    if (subKeys)
        *subKeys = static_cast<DWORD>(now.subkeys.size());
    if (maxSubKeyChars)
        *maxSubKeyChars = longestSubkey;
    if (maxClassChars)
        *maxClassChars = 0;
    if (values)
        *values = static_cast<DWORD>(now.values.size());
    if (maxValueNameChars)
        *maxValueNameChars = longestName;
    if (maxValueBytes)
        *maxValueBytes = longestData;
    if (securityDescriptorBytes)
        *securityDescriptorBytes = 0;
    if (lastWriteTime)
        *lastWriteTime = FILETIME{0, 0};
    return status(ERROR_SUCCESS);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR className,
                   LPDWORD classChars, PFILETIME lastWriteTime)
{
    if (!name || !nameChars)
        return status(ERROR_INVALID_PARAMETER);
    RegistryKeyObject now{Hive::CurrentUser, false, std::string(), {}, {}};
    const LONG got = snapshot(key, now);
    if (got != status(ERROR_SUCCESS))
        return got;
    // Each call takes its own snapshot, so for a root the index counts into the hive as it is at
    // that call.
    if (index >= now.subkeys.size())
        return status(ERROR_NO_MORE_ITEMS);
    const std::string& found = now.subkeys[index];
    // The name needs room for its zero: "Run" needs *nameChars of at least 4, and 3 is reported
    // back.
    if (found.size() + 1 > *nameChars)
        return status(ERROR_MORE_DATA);
    copyText(found, name);
    *nameChars = static_cast<DWORD>(found.size());
    if (className && classChars && *classChars > 0)
        className[0] = '\0';
    if (classChars)
        *classChars = 0;
    if (lastWriteTime)
        *lastWriteTime = FILETIME{0, 0};
    return status(ERROR_SUCCESS);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes)
{
    if (data && !dataBytes)
        return status(ERROR_INVALID_PARAMETER);
    RegistryKeyObject now{Hive::CurrentUser, false, std::string(), {}, {}};
    const LONG got = snapshot(key, now);
    if (got != status(ERROR_SUCCESS))
        return got;
    const std::string wanted = valueName ? valueName : "";
    // Names are compared by sameName, and a null name is looked up as "".
    const auto found = std::find_if(now.values.begin(), now.values.end(), [&](const auto& value) {
        return kplatform::registry::sameName(value.first, wanted);
    });
    if (found == now.values.end())
        return status(ERROR_FILE_NOT_FOUND);
    // Every value is reported as REG_SZ.
    if (type)
        *type = REG_SZ;
    const DWORD needed = static_cast<DWORD>(found->second.size() + 1);
    // Without dataBytes the call only tells whether the value exists.
    if (!dataBytes)
        return status(ERROR_SUCCESS);
    const DWORD room = *dataBytes;
    *dataBytes = needed;
    // Null data is a size query: *dataBytes gets the needed length, e.g. 4 for "abc".
    if (!data)
        return status(ERROR_SUCCESS);
    // A buffer that is too small gets ERROR_MORE_DATA with *dataBytes already set to the needed
    // length, and nothing is copied.
    if (room < needed)
        return status(ERROR_MORE_DATA);
    copyText(found->second, reinterpret_cast<LPSTR>(data));
    return status(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key)
{
    if (!key)
        return status(ERROR_INVALID_HANDLE);
    // The roots are static and never deleted; closing one only answers success.
    if (!predefined(key))
        delete key;
    return status(ERROR_SUCCESS);
}
