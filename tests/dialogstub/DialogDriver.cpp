// Runs the application's dialog operations from JSON lines on standard input, one operation a line,
// and prints one JSON line per operation with what it returned. Copied into a folder of its own beside
// a dialog library, it shows what the application does with that library (or without one).
//
//   {"op":"pin","confirm":false,"label":"L","secondLabel":"S","policy":1}   -> {"value":"..."}
//   {"op":"path","proposed":"..."}                                        -> {"value":"..."}
//   {"op":"fileWithPassword","policy":0}          -> {"value":bool,"path":"...","password":"..."}
//   {"op":"multiple"}                             -> {"value":n,"folder":"...","names":"..."|null}
//   {"op":"policy","value":3}  {"op":"fingerprint","fingerprint":"f","serialNumber":"s"}
//   {"op":"md5","text":"..."}                     -> {"value":"<hex>"}
//   {"op":"stub"}                                 -> {"value":""}
//   {"op":"ui","record":"pin"|"confirmation","fields":[...],"incoming":{...},"result":<start>}
//                                  -> {"value":<result>} or {"exception":"<what>"}
#include "host/KestroApplication.h"
#include "host/base/JsonText.h"
#include "host/base/ParseException.h"

#include <json/reader.h>

#include <iostream>
#include <string>

using OrvalisLibrary::KestroApplication;

namespace {

// A null or missing label becomes a null pointer, so the application sees that the label is absent
// rather than an empty string.
const char* nullable(const Json::Value& value)
{
    return value.isString() ? value.asCString() : nullptr;
}

// Each byte becomes two lowercase digits, high nibble first; for example, byte 0x9f gives 9 from
// 0x9f >> 4 and f from 0x9f & 15, making "9f".
std::string hex(const std::string& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Copies up to twelve field strings and leaves missing ones empty. A "pin" record takes all
// twelve; any other record value builds a confirmation request from the first seven, and further
// fields are ignored.
OrvalisLibrary::DialogRequest record(const Json::Value& op)
{
    std::string f[12];
    for (Json::ArrayIndex i = 0; i < op["fields"].size() && i < 12; ++i)
        f[i] = op["fields"][i].asString();
    if (op["record"].asString() == "pin")
        return OrvalisLibrary::PinDialogRequest(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                                                f[11]);
    return OrvalisLibrary::PinConfirmationDialogRequest(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}

// An unknown op name falls through every branch and yields an empty object, which still prints as
// one line, so output lines stay aligned with input lines.
Json::Value run(KestroApplication& app, const Json::Value& op)
{
    Json::Value out(Json::objectValue);
    const std::string name = op["op"].asString();
    if (name == "pin") {
        out["value"] = app.askUserPin(op["confirm"].asBool(), nullable(op["label"]), nullable(op["secondLabel"]),
                                      op["policy"].asInt());
    } else if (name == "path") {
        out["value"] = app.askFilePath(op["proposed"].asString());
    } else if (name == "fileWithPassword") {
        // Sentinel values show in the output whether the call left its out-parameters untouched,
        // as the test without a library expects.
        std::string path = "unchanged-path";
        std::string password = "unchanged-password";
        out["value"] = app.askFileWithPassword(path, password, op["policy"].asInt());
        out["path"] = path;
        out["password"] = password;
    } else if (name == "multiple") {
        // The zeroed folder buffer prints as an empty string if the call does not write to it. The
        // names pointer is freed here with delete[], so whatever the call stores there must come
        // from new[].
        char folder[2048] = {};
        char* names = nullptr;
        out["value"] = app.askMultipleFilePaths(folder, &names);
        out["folder"] = folder;
        out["names"] = names ? Json::Value(names) : Json::Value();
        delete[] names;
    } else if (name == "policy") {
        out["value"] = app.setPasswordPolicy(op["value"].asInt());
    } else if (name == "fingerprint") {
        out["value"] = app.setFingerPrintAndSerial(op["fingerprint"].asCString(), op["serialNumber"].asCString());
    } else if (name == "md5") {
        out["value"] = hex(app.md5Digest(op["text"].asString()));
    } else if (name == "stub") {
        out["value"] = app.askFileNameStub("a", "b");
    } else if (name == "ui") {
        // The op's start value goes in as result, so output equal to it shows the command left it
        // alone. A ParseException is reported as an exception member rather than ending the
        // driver.
        Json::Value result = op["result"];
        try {
            app.runUiCommand(record(op), op["incoming"], result);
            out["value"] = result;
        } catch (const OrvalisLibrary::ParseException& e) {
            out["exception"] = e.what();
        }
    }
    return out;
}

} // namespace

int main()
{
    KestroApplication& app = *KestroApplication::getInstance();
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(std::cin, line);) {
        Json::Value op;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // A line that is not JSON ends the driver with exit code 2, which the test's exit-code
        // check then reports.
        if (!reader->parse(line.data(), line.data() + line.size(), &op, &errors))
            return 2;
        // Each input line gets exactly one compact JSON line, in input order.
        std::cout << OrvalisLibrary::toCompactJson(run(app, op)) << "\n";
    }
    return 0;
}
