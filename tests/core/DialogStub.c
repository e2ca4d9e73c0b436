/* A stand-in dialog library for the tests: exports one of two halves of the dialog functions. */
#define EXPORT __attribute__((visibility("default")))

#ifdef STUB_SET_A
EXPORT int GetUserPin(char* pin, const char* label) { (void)label; pin[0] = 'a'; pin[1] = 0; return 0; }
EXPORT void GetUserPinW(void) {}
EXPORT void GetFilePath(char* path) { (void)path; }
EXPORT int SetPasswordPolicy(int policy) { return 1000 + policy; }
EXPORT int executeCommand(const char* request, char** reply) { (void)request; *reply = 0; return 0; }
#else
EXPORT int GetUserPinConf(char* pin, const char* label, const char* second) { (void)label; (void)second; pin[0] = 0; return 0; }
EXPORT void GetFilePathW(void) {}
EXPORT int GetFileWithPassword(char* path, char* password) { (void)path; (void)password; return 0; }
EXPORT void GetMutipleFilePaths(char* folder, char** names) { (void)folder; *names = 0; }
EXPORT int SetFingerPrintAndSerial(const char* fingerprint, const char* serial) { (void)fingerprint; (void)serial; return 77; }
#endif
