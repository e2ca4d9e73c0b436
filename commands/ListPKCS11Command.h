#pragma once
// "listPKCS11": of the PKCS#11 libraries the page names, those whose file exists here. Nothing is loaded.
#include "host/Command.h"

#include <json/value.h>

namespace OrvalisLibrary {

class Receiver;

class ListPKCS11Command : public Command {
public:
    explicit ListPKCS11Command(Receiver* receiver);
    // "pkcs11List": an array (or object) of {"description", "path", "os"}. Answers the entries whose
    // path exists, in order, or {"error": text} ("Nehuma PKCS11 encontrada" when none does).
    std::string execute(const Message& request) override;

    // Whether the path names an existing file or folder; false for the empty path. Throws
    // boost::filesystem::filesystem_error when the file system fails otherwise than "not found".
    virtual bool fileExists(std::string path);

private:
    Receiver* receiver;
    Json::Value moduleList;   // the last request's "pkcs11List"
};

} // namespace OrvalisLibrary
