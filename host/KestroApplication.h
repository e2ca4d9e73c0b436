#pragma once
// The process-wide application object: one pass of read, process and write per process.
#include "host/DialogRequests.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace OrvalisLibrary {

class KestroApplication {
public:
    class AppImpl;

    // The singleton, created by the first call and never destroyed.
    static KestroApplication* getInstance();

    KestroApplication(const KestroApplication&) = delete;
    KestroApplication& operator=(const KestroApplication&) = delete;
    virtual ~KestroApplication();

    virtual std::string getDefaultText();   // ""
    // Configures the log from the ini file beside the program and chooses the browser mode.
    // Returns true; failures are exceptions.
    virtual bool init(int argc, char** argv);
    // Dispatches the request to its command; false (and nothing dispatched) when messages of an
    // earlier pass are still held. Throws ParseException when the text is not a JSON object. The text is
    // moved into the request message, never copied on the way.
    virtual bool process(std::string request);
    // The answer: compact JSON followed by one line feed.
    virtual std::string getResponse();
    // The request text, handed over (not kept).
    virtual std::string read();
    // Writes the answer in the browser mode's framing; returns the text written.
    virtual std::string write();

    // Dialog operations for the commands. Each finds its dialog-library function through the factory at
    // every call and passes buffers that it owns and wipes; a missing library or function gives the
    // documented fallback value.

    // The 16 raw bytes of the MD5 digest of the text; no dialog.
    virtual std::string md5Digest(const std::string& text);
    // Sets the password policy, then asks for a PIN ("GetUserPinConf" with confirm, else "GetUserPin").
    // The typed PIN; empty when the user cancelled, the function is missing or the answer does not fit
    // its buffer with its terminating zero.
    virtual std::string askUserPin(bool confirm, const char* label, const char* secondLabel, int passwordPolicy);
    // An Open dialog for an empty proposal, a Save dialog proposing it otherwise. The chosen path; empty
    // when the user cancelled or the proposal or the answer is longer than 259 bytes; the proposal
    // unchanged when the function is missing.
    virtual std::string askFilePath(const std::string& proposedPath);
    // Always empty; shows nothing.
    virtual std::string askFileNameStub(const std::string& first, const std::string& second);
    // "GetMutipleFilePaths" with the caller's folder buffer (at least 260 bytes) and name-list pointer;
    // 0 when the function is missing. Callers test the name list, not the value.
    virtual int askMultipleFilePaths(char* folder, char** names);
    // The library's result, or 0 when the function is missing.
    virtual int setPasswordPolicy(int policy);
    virtual int setFingerPrintAndSerial(const char* fingerprint, const char* serialNumber);
    // The first command-line argument given to init.
    virtual std::string getProgramPath();
    // Sets the password policy, then asks for a file and its password. False (outputs unchanged) when
    // the function is missing; otherwise true with what the dialog left (empty texts after a cancel).
    virtual bool askFileWithPassword(std::string& path, std::string& password, int passwordPolicy);
    // Runs a JSON dialog request through "executeCommand" and stores the parsed reply in `result`.
    // `result` is left unchanged when the function is missing or the reply is absent or empty; a reply
    // that is not a JSON object throws ParseException.
    virtual void runUiCommand(const DialogRequest& request, const Json::Value& incoming, Json::Value& result);
    // A message box with no owner window ("ShowMessage"); returns once the user has closed it. 0 (and no
    // box) when the function is missing.
    virtual int showMessage(const char* caption, const char* text, unsigned int style);

private:
    KestroApplication();
    std::unique_ptr<AppImpl> impl;
};

} // namespace OrvalisLibrary
