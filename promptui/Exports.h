#pragma once
// The C functions the dialog library exports. 8-bit texts are UTF-8; wide texts are UTF-32 wchar_t.
// Output buffers belong to the caller (2048 bytes or wide characters for a PIN, password or path of the
// PIN and file-with-password functions, at least 260 bytes for GetFilePath and GetMutipleFilePaths).
#include <cwchar>

#define ORVALIS_UI_EXPORT __attribute__((visibility("default")))

extern "C" {

ORVALIS_UI_EXPORT int GetUserPin(char* pinOut, const char* label);
ORVALIS_UI_EXPORT int GetUserPinW(wchar_t* pinOut, const char* label);
ORVALIS_UI_EXPORT int GetUserPinConf(char* pinOut, const char* label, const char* label2);
ORVALIS_UI_EXPORT int GetUserPinConfW(wchar_t* pinOut, const char* label, const char* label2);
ORVALIS_UI_EXPORT int GetFileWithPassword(char* pathOut, char* passwordOut);
ORVALIS_UI_EXPORT int GetFileWithPasswordW(wchar_t* pathOut, wchar_t* passwordOut);
ORVALIS_UI_EXPORT void GetFilePath(char* path);
ORVALIS_UI_EXPORT void GetMutipleFilePaths(char* folderOut, char** namesOut);
ORVALIS_UI_EXPORT int SetPasswordPolicy(int flag);
ORVALIS_UI_EXPORT int SetFingerPrintAndSerial(const char* fingerprint, const char* serialNumber);
// The request's reply text, from new[], in *reply (the caller releases it with delete[]); returns its
// length. 0 and *reply untouched when there is no reply.
ORVALIS_UI_EXPORT int executeCommand(const char* request, char** reply);
// A message box with the Windows style bits (buttons MB_OK, MB_OKCANCEL, MB_YESNO; icons); returns the
// button's answer (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7).
ORVALIS_UI_EXPORT int ShowMessage(const char* caption, const char* text, unsigned int style);

} // extern "C"
