#include "platform/WinBase.h"

#include "platform/StandInState.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

thread_local DWORD lastError = 0;

// The system texts of the codes this platform reports.
const std::map<DWORD, const wchar_t*>& texts()
{
    static const std::map<DWORD, const wchar_t*> table = {
        {ERROR_SUCCESS, L"The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
        {ERROR_ACCESS_DENIED, L"Access is denied."},
        {ERROR_INVALID_HANDLE, L"The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command."},
        {ERROR_NO_MORE_FILES, L"There are no more files."},
        {ERROR_INVALID_PASSWORD, L"The specified network password is not correct."},
        {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
        {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
        {ERROR_MORE_DATA, L"More data is available."},
        {ERROR_MR_MID_NOT_FOUND, L"The system cannot find message text for message number 0x%1 in the message file for %2."},
        {E_INVALIDARG, L"The parameter is incorrect."},
        {NTE_BAD_UID, L"Bad UID."},
        {NTE_BAD_HASH, L"Bad hash."},
        {NTE_BAD_KEY, L"Bad key."},
        {NTE_BAD_LEN, L"Bad length."},
        {NTE_BAD_DATA, L"Bad data."},
        {NTE_BAD_ALGID, L"Invalid algorithm specified."},
        {NTE_BAD_FLAGS, L"Invalid flags specified."},
        {NTE_BAD_TYPE, L"Invalid type specified."},
        {NTE_BAD_KEY_STATE, L"Key not valid for use in specified state."},
        {NTE_BAD_HASH_STATE, L"Hash not valid for use in specified state."},
        {NTE_NO_KEY, L"Key does not exist."},
        {NTE_EXISTS, L"Object already exists."},
        {NTE_BAD_PROVIDER, L"Invalid provider specified."},
        {NTE_BAD_PROV_TYPE, L"Invalid provider type specified."},
        {NTE_BAD_KEYSET, L"Keyset does not exist"},
        {NTE_KEYSET_NOT_DEF, L"The keyset is not defined."},
        {NTE_KEYSET_ENTRY_BAD, L"Keyset as registered is invalid."},
        {NTE_BAD_KEYSET_PARAM, L"The keyset parameter is invalid."},
        {NTE_FAIL, L"An internal error occurred."},
        {NTE_INVALID_HANDLE, L"The supplied handle is invalid."},
        {NTE_INVALID_PARAMETER, L"The parameter is incorrect."},
        {NTE_BUFFER_TOO_SMALL, L"The buffer supplied to a function was too small."},
        {NTE_NOT_SUPPORTED, L"The requested operation is not supported."},
        {CRYPT_E_NOT_FOUND, L"Cannot find object or property."},
        {CRYPT_E_EXISTS, L"The object or property already exists."},
        {CRYPT_E_NO_KEY_PROPERTY, L"Cannot find the certificate and private key for decryption."},
        {CRYPT_E_ASN1_BADTAG, L"ASN1 bad tag value met."},
    };
    return table;
}

} // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, va_list*)
{
    auto it = texts().find(messageId);
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || it == texts().end()) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::wstring text = std::wstring(it->second) + L"\r\n";
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!buffer) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        auto* copy = static_cast<wchar_t*>(std::malloc(bytes));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, text.c_str(), bytes);
        *reinterpret_cast<LPWSTR*>(buffer) = copy;
        using namespace kplatform::standin::detail;
        Guard g(state().mutex);
        ++state().buffers;
    } else {
        if (!buffer || size < text.size() + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, text.c_str(), bytes);
    }
    return static_cast<DWORD>(text.size());
}

HLOCAL LocalFree(HLOCAL memory)
{
    if (memory) {
        std::free(memory);
        using namespace kplatform::standin::detail;
        Guard g(state().mutex);
        --state().buffers;
    }
    return nullptr;
}
