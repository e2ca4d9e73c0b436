#pragma once
// Signatures of the dialog library's functions as the host calls them (C calling convention).
// OrvaliserFactory's getters return their addresses as void*; cast with reinterpret_cast.

extern "C" {
typedef void (*GetUserPinFunction)(char* pin, const char* label);
typedef void (*GetUserPinConfFunction)(char* pin, const char* label, const char* secondLabel);
typedef void (*GetFilePathFunction)(char* path);
typedef void (*GetFileWithPasswordFunction)(char* path, char* password);
typedef void (*GetMutipleFilePathsFunction)(char* folder, char** names);
typedef int (*SetPasswordPolicyFunction)(int policy);
typedef int (*SetFingerPrintAndSerialFunction)(const char* fingerprint, const char* serialNumber);
typedef void (*ExecuteCommandFunction)(const char* request, char** reply);
}
