#include "host/Receiver.h"

#include "Common/Headers/Actions.h"
#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "commands/CheckCommand.h"
#include "commands/ConfigurationLogCommand.h"
#include "commands/DnaCommand.h"
#include "commands/CreateCSRCommand.h"
#include "commands/CreateCSRWithVaultCertificateAndSubjectAndSanCommand.h"
#include "commands/CreateCSRWithVaultCertificateCommand.h"
#include "commands/CreateCsrWithSubjectAndSanCommand.h"
#include "commands/DigestFilesCommand.h"
#include "commands/GetCertificateCommand.h"
#include "commands/GetDownloadDirectoryFromIECommand.h"
#include "commands/GetFilePathCommand.h"
#include "commands/HasPrivateKeyCommand.h"
#include "commands/ImportCertificateCommand.h"
#include "commands/InstallCertificateCommand.h"
#include "commands/ListCertificatesCommand.h"
#include "commands/ListCspCommand.h"
#include "commands/ListPKCS11Command.h"
#include "commands/RepoChangePasswordCommand.h"
#include "commands/RepoExportCertiCommand.h"
#include "commands/RepoGenerateCSRCommand.h"
#include "commands/RepoInstallCertificateCommand.h"
#include "commands/RepoRemoveCertficateCommand.h"
#include "commands/SignCommand.h"
#include "commands/SignDetachedCommand.h"
#include "commands/SignFilesCommand.h"
#include "commands/VersionCommand.h"
#include "host/Command.h"
#include "host/ResponseJsonMessage.h"
#include "host/base/JsonText.h"
#include "platform/StoreSnapshots.h"

#include <exception>

namespace OrvalisLibrary {

namespace {

using CommandMaker = std::unique_ptr<Command> (*)(Receiver*);

template <class CommandClass>
std::unique_ptr<Command> make(Receiver* receiver)
{
    return std::make_unique<CommandClass>(receiver);
}

struct ActionEntry {
    const std::string& action;
    CommandMaker maker;  // null while the action has no command
};

// The actions in registry order, each with the command that handles it.
const ActionEntry* actionTable(std::size_t& count)
{
    static const ActionEntry table[] = {
        {actions::listCertificates, make<ListCertificatesCommand>},
        {actions::hasPrivateKey, make<HasPrivateKeyCommand>},
        {actions::sign, make<SignCommand>},
        {actions::signDetached, make<SignDetachedCommand>},
        {actions::dna, make<DnaCommand>},
        {actions::getVersion, make<VersionCommand>},
        {actions::listCsp, make<ListCspCommand>},
        {actions::installCertificate, make<InstallCertificateCommand>},
        {actions::check, make<CheckCommand>},
        {actions::setloglevel, make<ConfigurationLogCommand>},
        {actions::createCsr, make<CreateCSRCommand>},
        {actions::getFilePath, make<GetFilePathCommand>},
        {actions::getCertificate, make<GetCertificateCommand>},
        {actions::listPKCS11, make<ListPKCS11Command>},
        {actions::repoExportCertificate, make<RepoExportCertiCommand>},
        {actions::repoChangePassword, make<RepoChangePasswordCommand>},
        {actions::repoRemoveCertificate, make<RepoRemoveCertficateCommand>},
        {actions::repoGenarateCsr, make<RepoGenerateCSRCommand>},
        {actions::repoInstallCertificate, make<RepoInstallCertificateCommand>},
        {actions::importCertificate, make<ImportCertificateCommand>},
        {actions::digestFiles, make<DigestFilesCommand>},
        {actions::signFiles, make<SignFilesCommand>},
        {actions::createCsrWithVaultCertificate, make<CreateCSRWithVaultCertificateCommand>},
        {actions::createCsrWithSubjectAndSan, make<createCsrWithSubjectAndSanCommand>},
        {actions::createCsrWithVaultCertificateAndSubjectAndSan, make<CreateCSRWithVaultCertificateAndSubjectAndSanCommand>},
        {actions::getDownload, make<getDownloadDirectoryFromIECommand>},
    };
    count = sizeof(table) / sizeof(table[0]);
    return table;
}

} // namespace

const std::string Receiver::unsupportedActionMessage = "Ação não suportada.";

Receiver::Receiver(Channel* channel) : channel(channel)
{
    std::size_t count = 0;
    const ActionEntry* table = actionTable(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].maker)
            commands.emplace(table[i].action, table[i].maker(this));
    }
    channel->attachReceiver(this);
}

Receiver::~Receiver() = default;

bool Receiver::update(const MessagePtr& message)
{
    lastReceived = message;
    std::string action;
    try {
        if (message)
            action = message->getParam(keys::action);
    } catch (const std::exception&) {
        // An "action" that is not a plain value names no command.
    }
    if (Command* command = findCommand(action)) {
        const kplatform::StoreRequestScope storeReadings;  // each store read once per request
        command->execute(*message);
        return true;
    }
    Json::Value answer(Json::objectValue);
    answer[app::errorMember] = unsupportedActionMessage;
    send(std::make_shared<ResponseJsonMessage>(toCompactJson(answer)));
    return true;
}

bool Receiver::send(const MessagePtr& message)
{
    lastSent = message;
    channel->send(message, 1);
    return true;
}

MessagePtr Receiver::getMessage() const
{
    return lastSent;
}

int Receiver::getSide() const
{
    return 1;
}

Command* Receiver::findCommand(const std::string& action) const
{
    const auto found = commands.find(action);
    return found == commands.end() ? nullptr : found->second.get();
}

} // namespace OrvalisLibrary
