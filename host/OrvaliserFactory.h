#pragma once
// Makes the host's collaborators: the channel and its two endpoints, translators, hash objects by
// name and number-base converters; binds the dialog library's functions by name.
#include <memory>
#include <string>

namespace kestro {
namespace signer {
class Repository;
}
}

namespace OrvalisLibrary {

class SimpleChannel;
class ChannelAdapter;
class Receiver;
class TranslatorMessage;
class NumberBaseConverter;
class HashTransformation;

class OrvaliserFactory {
public:
    class AppImpl;

    // The dialog library, looked for only in the program's own folder.
    static const std::string uiLibraryFileName;  // "libOrvaliserHostUI.so"

    // Loads the dialog library (when present) and records its function names.
    OrvaliserFactory();
    OrvaliserFactory(const OrvaliserFactory&) = delete;
    OrvaliserFactory& operator=(const OrvaliserFactory&) = delete;

    virtual void setImpl(std::unique_ptr<AppImpl> impl);
    // Deletes the channel, endpoints and receiver this factory made; never unloads the library.
    virtual ~OrvaliserFactory();

    // Made on the first call, then the same object; owned by the factory.
    virtual SimpleChannel* getChannel();          // named "SimpleChannel-01"
    virtual ChannelAdapter* getClientEndpoint();  // attached to the channel as a client
    virtual Receiver* getReceiver();              // attaches itself as a receiver

    virtual std::unique_ptr<TranslatorMessage> createTranslator(const std::string& text = std::string());

    // Addresses of the dialog library's functions, looked up at each call; null when the library
    // or the function is missing. Signatures: host/DialogFunctions.h.
    virtual void* getUserPinFunction(bool confirm);  // "GetUserPinConf" or "GetUserPin"
    virtual void* getFilePathFunction();             // "GetFilePath"
    virtual void* getFileWithPasswordFunction();     // "GetFileWithPassword"
    virtual void* setPasswordPolicyFunction();       // "SetPasswordPolicy"
    virtual void* setFingerPrintAndSerialFunction(); // "SetFingerPrintAndSerial"
    virtual void* getMultipleFilePathsFunction();    // "GetMutipleFilePaths"
    virtual void* executeCommandFunction();          // "executeCommand"
    virtual void* showMessageFunction();             // "ShowMessage"

    // 0 decimal to binary, 1 binary to decimal, 2 decimal to hexadecimal, 3 hexadecimal to decimal;
    // null for any other number.
    virtual const NumberBaseConverter* getBaseConverter(int conversion);

    // "SHA1"/"SHA-1", "SHA256"/"SHA-256", "SHA512"/"SHA-512" (exact case); null for any other name.
    virtual std::unique_ptr<HashTransformation> createHash(const std::string& name);

    // The module handle recorded for a library file name, or null.
    virtual void* getLibraryModule(const std::string& fileName);

    // A new repository of the kind (exact case): "SOFTWARE" an empty archive, "HARDWARE"/"PKCS11" the
    // token of the PKCS#11 module at `provider`, "CAPI"/"" the user's certificate stores, "REPO" the
    // key vault. Throws std::invalid_argument for a token kind without a usable provider, and a plain
    // std::exception for any other kind (host/OrvaliserFactoryRepositories.cpp).
    virtual std::unique_ptr<kestro::signer::Repository> createRepository(const std::string& kind,
                                                                         const std::string& provider);

private:
    std::unique_ptr<AppImpl> impl;
};

} // namespace OrvalisLibrary
