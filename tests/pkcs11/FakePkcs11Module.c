/* A PKCS#11 module for tests: one token whose answers a test sets through fake_p11_set, for what a real
 * token cannot be made to do (no slots, a full memory, rejected functions, a small maximum key size).
 * Built twice: complete, and with FAKE_P11_MINIMAL, exporting only what opening a session needs.
 * Loading it appends "loaded" to the file named by FAKE_P11_MARKER, so a test sees whether it ever ran. */
#include <p11-kit/pkcs11.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))
#define FAKE_HELPER static __attribute__((unused))

enum {
    F_Initialize, F_Finalize, F_GetSlotList, F_OpenSession, F_CloseSession, F_Login, F_Logout,
    F_GetMechanismInfo, F_FindObjectsInit, F_FindObjects, F_FindObjectsFinal, F_GetAttributeValue,
    F_SetAttributeValue, F_CreateObject, F_GenerateKeyPair, F_SignInit, F_Sign, F_DecryptInit, F_Decrypt,
    F_Count
};
static const char* const kNames[F_Count] = {
    "C_Initialize", "C_Finalize", "C_GetSlotList", "C_OpenSession", "C_CloseSession", "C_Login", "C_Logout",
    "C_GetMechanismInfo", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "C_GetAttributeValue",
    "C_SetAttributeValue", "C_CreateObject", "C_GenerateKeyPair", "C_SignInit", "C_Sign", "C_DecryptInit",
    "C_Decrypt"};

static CK_RV forced[F_Count];        /* "rv:<name>": answer instead of working */
static unsigned long calls[F_Count]; /* "calls:<name>" */
static unsigned long slots = 1;      /* "slots": slots with a token */
static unsigned long objects = 0;    /* "objects": handles 1..n that every search finds */
static unsigned long maxKeySize = 4096;
static int initialized;
static unsigned long nextSession;
#ifndef FAKE_P11_MINIMAL
static int loggedIn, searching;
static unsigned long nextFound;
#endif
static unsigned long classLength;    /* "classLength": value length of CKA_CLASS in the last search */
static unsigned long bitsLength;     /* "bitsLength": value length of CKA_MODULUS_BITS, "bits" its value */
static unsigned long bits;
static unsigned long signLength = 128; /* "signLength": length of every signature */
static unsigned long signOpen;         /* "signOpen": a sign operation is still active */
static unsigned long pinNull;          /* "pinNull": the last C_Login had no PIN pointer */

struct Buffer {
    const char* name;
    unsigned char bytes[1024];
    unsigned long length;
};
static struct Buffer buffers[] = {{"pin", {0}, 0}, {"signed", {0}, 0}, {"keyId", {0}, 0}, {"keyLabel", {0}, 0},
                                  {"certLabel", {0}, 0}, {"certId", {0}, 0}};

FAKE_HELPER void keep(const char* name, const void* bytes, unsigned long length)
{
    for (size_t i = 0; i < sizeof buffers / sizeof buffers[0]; ++i) {
        if (strcmp(buffers[i].name, name) == 0) {
            if (length > sizeof buffers[i].bytes)
                length = sizeof buffers[i].bytes;
            memcpy(buffers[i].bytes, bytes, length);
            buffers[i].length = length;
        }
    }
}

static int indexOf(const char* name)
{
    for (int i = 0; i < F_Count; ++i)
        if (strcmp(kNames[i], name) == 0)
            return i;
    return -1;
}

FAKE_EXPORT void fake_p11_set(const char* key, unsigned long value);

/* FAKE_P11_SETTINGS: "key=value;key=value" applied at load, for a module loaded by another program. */
static void applySettings(const char* settings)
{
    char copy[512];
    snprintf(copy, sizeof copy, "%s", settings);
    for (char* item = strtok(copy, ";"); item; item = strtok(NULL, ";")) {
        char* equals = strchr(item, '=');
        if (equals) {
            *equals = 0;
            fake_p11_set(item, strtoul(equals + 1, NULL, 0));
        }
    }
}

__attribute__((constructor)) static void announceLoad(void)
{
    const char* settings = getenv("FAKE_P11_SETTINGS");
    if (settings && *settings)
        applySettings(settings);
    const char* marker = getenv("FAKE_P11_MARKER");
    if (marker && *marker) {
        FILE* f = fopen(marker, "a");
        if (f) {
            fputs("loaded\n", f);
            fclose(f);
        }
    }
}

FAKE_EXPORT void fake_p11_set(const char* key, unsigned long value)
{
    if (strncmp(key, "rv:", 3) == 0) {
        int i = indexOf(key + 3);
        if (i >= 0)
            forced[i] = value;
    } else if (strcmp(key, "slots") == 0) {
        slots = value;
    } else if (strcmp(key, "objects") == 0) {
        objects = value;
    } else if (strcmp(key, "maxKeySize") == 0) {
        maxKeySize = value;
    } else if (strcmp(key, "signLength") == 0) {
        signLength = value;
    }
}

FAKE_EXPORT unsigned long fake_p11_get(const char* key)
{
    if (strncmp(key, "calls:", 6) == 0) {
        int i = indexOf(key + 6);
        return i >= 0 ? calls[i] : 0;
    }
    if (strcmp(key, "initialized") == 0)
        return (unsigned long)initialized;
    if (strcmp(key, "classLength") == 0)
        return classLength;
    if (strcmp(key, "bitsLength") == 0)
        return bitsLength;
    if (strcmp(key, "bits") == 0)
        return bits;
    if (strcmp(key, "signOpen") == 0)
        return signOpen;
    if (strcmp(key, "pinNull") == 0)
        return pinNull;
    return 0;
}

FAKE_EXPORT const unsigned char* fake_p11_bytes(const char* key, unsigned long* length)
{
    for (size_t i = 0; i < sizeof buffers / sizeof buffers[0]; ++i) {
        if (strcmp(buffers[i].name, key) == 0) {
            *length = buffers[i].length;
            return buffers[i].bytes;
        }
    }
    *length = 0;
    return NULL;
}

/* Counts the call and answers the forced value, or a state error; 0 means "go on". */
static CK_RV enter(int f)
{
    ++calls[f];
    if (forced[f] != CKR_OK)
        return forced[f];
    if (f != F_Initialize && !initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    return CKR_OK;
}

FAKE_HELPER CK_RV checkSession(CK_SESSION_HANDLE session)
{
    return session != 0 && session == nextSession ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

FAKE_HELPER const CK_ATTRIBUTE* findAttribute(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type)
{
    for (CK_ULONG i = 0; i < count; ++i)
        if (templ[i].type == type)
            return &templ[i];
    return NULL;
}

/* Writes `length` bytes of pattern into out in the two-call manner. */
FAKE_HELPER CK_RV answerBytes(CK_BYTE_PTR out, CK_ULONG_PTR outLength, CK_ULONG length)
{
    if (!out) {
        *outLength = length;
        return CKR_OK;
    }
    if (*outLength < length) {
        *outLength = length;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG i = 0; i < length; ++i)
        out[i] = (CK_BYTE)(0xA0 + i % 16);
    *outLength = length;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_Initialize(void* args)
{
    (void)args;
    CK_RV rv = enter(F_Initialize);
    if (rv != CKR_OK)
        return rv;
    if (initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    initialized = 1;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    (void)present;
    CK_RV rv = enter(F_GetSlotList);
    if (rv != CKR_OK)
        return rv;
    if (list) {
        if (*count < slots)
            return CKR_BUFFER_TOO_SMALL;
        for (CK_ULONG i = 0; i < slots; ++i)
            list[i] = 7 + i;
    }
    *count = slots;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify,
                                CK_SESSION_HANDLE_PTR session)
{
    (void)app;
    (void)notify;
    CK_RV rv = enter(F_OpenSession);
    if (rv != CKR_OK)
        return rv;
    if (slot < 7 || slot >= 7 + slots)
        return CKR_SLOT_ID_INVALID;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    *session = ++nextSession;
    return CKR_OK;
}

#ifndef FAKE_P11_MINIMAL

FAKE_EXPORT CK_RV C_Finalize(void* reserved)
{
    (void)reserved;
    CK_RV rv = enter(F_Finalize);
    if (rv != CKR_OK)
        return rv;
    initialized = loggedIn = searching = 0;
    signOpen = 0;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session)
{
    CK_RV rv = enter(F_CloseSession);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv == CKR_OK)
        nextSession += 100;  /* the handle is no longer valid */
    return rv;
}

FAKE_EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    CK_RV rv = enter(F_Login);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    keep("pin", pin, length);
    pinNull = pin == NULL;
    if (user != CKU_USER)
        return CKR_USER_TYPE_INVALID;
    if (loggedIn)
        return CKR_USER_ALREADY_LOGGED_IN;
    if (length != 4 || memcmp(pin, "1234", 4) != 0)
        return CKR_PIN_INCORRECT;
    loggedIn = 1;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE session)
{
    CK_RV rv = enter(F_Logout);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    if (!loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    loggedIn = 0;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
{
    CK_RV rv = enter(F_GetMechanismInfo);
    if (rv != CKR_OK)
        return rv;
    if (slot < 7 || slot >= 7 + slots)
        return CKR_SLOT_ID_INVALID;
    if (type != CKM_RSA_PKCS)
        return CKR_MECHANISM_INVALID;
    info->ulMinKeySize = 512;
    info->ulMaxKeySize = maxKeySize;
    info->flags = CKF_SIGN | CKF_DECRYPT;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    CK_RV rv = enter(F_FindObjectsInit);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    if (searching)
        return CKR_OPERATION_ACTIVE;
    const CK_ATTRIBUTE* cls = findAttribute(templ, count, CKA_CLASS);
    classLength = cls ? cls->ulValueLen : 0;
    searching = 1;
    nextFound = 1;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR found, CK_ULONG max,
                                CK_ULONG_PTR count)
{
    CK_RV rv = enter(F_FindObjects);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    if (!searching)
        return CKR_OPERATION_NOT_INITIALIZED;
    *count = 0;
    while (*count < max && nextFound <= objects)
        found[(*count)++] = nextFound++;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session)
{
    CK_RV rv = enter(F_FindObjectsFinal);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    if (!searching)
        return CKR_OPERATION_NOT_INITIALIZED;
    searching = 0;
    return CKR_OK;
}

/* Every attribute reads as empty. */
FAKE_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                      CK_ULONG count)
{
    (void)object;
    CK_RV rv = enter(F_GetAttributeValue);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    for (CK_ULONG i = 0; i < count; ++i)
        templ[i].ulValueLen = 0;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                      CK_ULONG count)
{
    (void)object;
    (void)templ;
    (void)count;
    CK_RV rv = enter(F_SetAttributeValue);
    return rv == CKR_OK ? checkSession(session) : rv;
}

FAKE_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                 CK_OBJECT_HANDLE_PTR object)
{
    CK_RV rv = enter(F_CreateObject);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    const CK_ATTRIBUTE* label = findAttribute(templ, count, CKA_LABEL);
    const CK_ATTRIBUTE* id = findAttribute(templ, count, CKA_ID);
    if (label)
        keep("certLabel", label->pValue, label->ulValueLen);
    if (id)
        keep("certId", id->pValue, id->ulValueLen);
    *object = 500;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR pub,
                                    CK_ULONG pubCount, CK_ATTRIBUTE_PTR priv, CK_ULONG privCount,
                                    CK_OBJECT_HANDLE_PTR pubKey, CK_OBJECT_HANDLE_PTR privKey)
{
    (void)priv;
    (void)privCount;
    CK_RV rv = enter(F_GenerateKeyPair);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    if (mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN)
        return CKR_MECHANISM_INVALID;
    const CK_ATTRIBUTE* modulusBits = findAttribute(pub, pubCount, CKA_MODULUS_BITS);
    const CK_ATTRIBUTE* id = findAttribute(pub, pubCount, CKA_ID);
    const CK_ATTRIBUTE* label = findAttribute(pub, pubCount, CKA_LABEL);
    if (!modulusBits)
        return CKR_TEMPLATE_INCOMPLETE;
    bitsLength = modulusBits->ulValueLen;
    bits = bitsLength == sizeof(CK_ULONG) ? *(const CK_ULONG*)modulusBits->pValue : 0;
    if (id)
        keep("keyId", id->pValue, id->ulValueLen);
    if (label)
        keep("keyLabel", label->pValue, label->ulValueLen);
    *pubKey = 200;
    *privKey = 201;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    (void)mechanism;
    (void)key;
    CK_RV rv = enter(F_SignInit);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    if (signOpen)
        return CKR_OPERATION_ACTIVE;
    signOpen = 1;
    return CKR_OK;
}

FAKE_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                         CK_ULONG_PTR signatureLength)
{
    CK_RV rv = enter(F_Sign);
    if (rv != CKR_OK)
        signOpen = 0;
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    keep("signed", data, length);
    rv = answerBytes(signature, signatureLength, signLength);
    if (signature && rv != CKR_BUFFER_TOO_SMALL)
        signOpen = 0;  /* a call with a buffer ends the operation; a length query does not */
    return rv;
}

FAKE_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    (void)mechanism;
    (void)key;
    CK_RV rv = enter(F_DecryptInit);
    return rv == CKR_OK ? checkSession(session) : rv;
}

/* Answers 16 bytes when asked for the length, then only 5: the result must shrink to them. */
FAKE_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR cipher, CK_ULONG cipherLength, CK_BYTE_PTR plain,
                            CK_ULONG_PTR plainLength)
{
    (void)cipher;
    (void)cipherLength;
    CK_RV rv = enter(F_Decrypt);
    if (rv == CKR_OK)
        rv = checkSession(session);
    if (rv != CKR_OK)
        return rv;
    return answerBytes(plain, plainLength, plain ? 5 : 16);
}

/* Bound by the host but never called by it. */
FAKE_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    (void)slot;
    (void)list;
    (void)count;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

FAKE_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    (void)slot;
    (void)info;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

FAKE_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
{
    (void)session;
    (void)object;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

FAKE_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    (void)session;
    (void)mechanism;
    (void)key;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

FAKE_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                            CK_ULONG_PTR outLength)
{
    (void)session;
    (void)data;
    (void)length;
    (void)out;
    (void)outLength;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

#endif /* FAKE_P11_MINIMAL */
