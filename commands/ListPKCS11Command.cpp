#include "commands/ListPKCS11Command.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/JsonWrapper.h"

#include <boost/filesystem/operations.hpp>

#include <exception>

namespace OrvalisLibrary {

ListPKCS11Command::ListPKCS11Command(Receiver* receiver) : receiver(receiver) {}

bool ListPKCS11Command::fileExists(std::string path)
{
    return !path.empty() && boost::filesystem::exists(boost::filesystem::path(path));
}

std::string ListPKCS11Command::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result,
                                                             answerMessage, receiver);
    try {
        if (request.getParam(keys::pkcs11List).empty())
            throw ParamException(" Trasação listPKCS11 - Parâmetro(pkcs11List) é obrigatório");
        const JsonWrapper json;
        moduleList = json.getValue(request.getJson(), keys::pkcs11List);
        if (moduleList.isArray() || moduleList.isObject()) {
            for (const Json::Value& element : moduleList) {
                const std::string path = json.getString(element, "path");
                Json::Value entry(Json::objectValue);
                entry["description"] = json.getString(element, "description");
                entry["path"] = path;
                entry["os"] = json.getString(element, "os");
                if (fileExists(path))
                    result.append(entry);
            }
        }
        if (result.empty())
            throw ParamException("Nehuma PKCS11 encontrada");
    } catch (const ParamException& e) {
        errorText = e.what();
        logInfo("Exception in ListPKCS11Command::execute - %v", errorText);
        error = true;
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in ListPKCS11Command::execute - %v", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in ListPKCS11Command::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
