#pragma once
// Types of the dialog library's exported functions (C calling convention), exactly as the library
// exports them. OrvaliserFactory's getters return their addresses as void*; cast with reinterpret_cast.
//
// Buffers belong to the caller: 2048 bytes for a PIN, a password or a path (GetFilePath and the folder
// of GetMutipleFilePaths use at most 260 of them). The reply of executeCommand and the name list of
// GetMutipleFilePaths are allocated by the library with new[] and released by the host with delete[].

extern "C" {
// Return a system error code when the dialog cannot be created; the host does not use them.
typedef int (*GetUserPinFunction)(char* pin, const char* label);
typedef int (*GetUserPinConfFunction)(char* pin, const char* label, const char* secondLabel);
typedef int (*GetFileWithPasswordFunction)(char* path, char* password);
typedef void (*GetFilePathFunction)(char* path);
typedef void (*GetMutipleFilePathsFunction)(char* folder, char** names);
typedef int (*SetPasswordPolicyFunction)(int policy);
typedef int (*SetFingerPrintAndSerialFunction)(const char* fingerprint, const char* serialNumber);
// Returns the length of the reply text.
typedef int (*ExecuteCommandFunction)(const char* request, char** reply);
// A message box (caption, text, Windows MB_* style bits); returns the button that closed it.
typedef int (*ShowMessageFunction)(const char* caption, const char* text, unsigned int style);
}

namespace OrvalisLibrary {

// Size of every buffer the host hands to the dialog library.
constexpr unsigned kDialogBufferSize = 2048;
// Longest file path GetFilePath takes or gives, without its terminating zero.
constexpr unsigned kDialogPathLimit = 259;

} // namespace OrvalisLibrary
