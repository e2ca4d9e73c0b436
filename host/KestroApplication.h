#pragma once
// The process-wide application object: one pass of read, process and write per process.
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
    // earlier pass are still held. Throws ParseException when the text is not a JSON object.
    virtual bool process(const std::string& request);
    // The answer: compact JSON followed by one line feed.
    virtual std::string getResponse();
    virtual std::string read();
    // Writes the answer in the browser mode's framing; returns the text written.
    virtual std::string write();
    // The first command-line argument given to init.
    virtual std::string getProgramPath();

private:
    KestroApplication();
    std::unique_ptr<AppImpl> impl;
};

} // namespace OrvalisLibrary
