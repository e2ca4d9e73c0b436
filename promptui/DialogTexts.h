/*
 * The Portuguese texts users see and the window captions, shared by the dialog procedures, message
 * boxes and command error replies.
 */
#pragma once
// The library's user texts (Portuguese) and window captions.
namespace OrvalisDll {
namespace texts {

inline constexpr const char* caption = "Orvalis";
inline constexpr const char* errorCaption = "Erro";
// Caption of the OK/Cancel question box that GetPinCommand shows before the PIN dialog when
// showConfirmation is "true".
inline constexpr const char* warningCaption = "Aviso";
inline constexpr const char* ok = "OK";
inline constexpr const char* cancel = "Cancelar";
inline constexpr const char* browse = "Procurar...";
inline constexpr const char* fileLabel = "Arquivo a ser importado:";
inline constexpr const char* filePasswordLabel = "Senha de proteção do arquivo:";
inline constexpr const char* filePasswordHint =
    "Informe a senha de proteção do arquivo criada no processo de exportação. O componente diferencia "
    "letras maiúsculas de minúsculas para acessar o certificado.";
inline constexpr const char* tooLong = "Senha deve ser menor.";
inline constexpr const char* empty = "A senha deve ser preenchida.";
inline constexpr const char* confirmationTooLong = "Senha de confirmação deve ser menor.";
inline constexpr const char* confirmationEmpty = "A senha de confirmação deve ser preenchida.";
inline constexpr const char* mismatch = "Senhas não conferem.";
// GetPinCommand hands this to the PIN dialog as the message for a password the policy refuses; its
// own "\n" characters place the line breaks.
inline constexpr const char* policyRefused =
    "A senha deve conter de 8 a 12 caracteres com letras \nmaiúsculas, minúsculas e números. O componente "
    "diferencia letras\nmaiúsculas de minúsculas para acessar o certificado.";
inline constexpr const char* wrongPassword = "Senha incorreta";
inline constexpr const char* noFileChosen = "Um arquivo deve ser escolhido.";
// Text of that confirmation box; any answer but OK cancels the request with code 1002.
inline constexpr const char* confirmOperation = "Deseja realmente executar esta operação";
inline constexpr const char* openTitle = "Abrir";
inline constexpr const char* saveTitle = "Salvar como";
inline constexpr const char* allFilesFilter = "All";

} // namespace texts
} // namespace OrvalisDll
