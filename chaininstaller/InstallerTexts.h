#pragma once
// The installer's window and status texts.
namespace kestro {
namespace detection {
namespace texts {

constexpr const char* windowTitle = "Instalador de cadeias Orvalis";
constexpr const char* installButton = "Instalar cadeias";
constexpr const char* version = "v. 1.3.0.1";

constexpr const wchar_t* downloadingIndex = L"Baixando arquivo de configuração...";
constexpr const wchar_t* readingIndex = L"Lendo arquivo de configuração...";
constexpr const wchar_t* checkingChain = L"Verificando cadeia em: ";        // + file + "..."
constexpr const wchar_t* chainPrefix = L"Cadeia em ";                       // + file + one of the two below
constexpr const wchar_t* chainDone = L" instalada.";
constexpr const wchar_t* chainAlreadyInstalled = L" já está instalada.";
constexpr const wchar_t* installingChain = L"Instalando cadeia em ";        // + file + "."
constexpr const wchar_t* finished = L"Instalação de cadeias concluída com sucesso.";
constexpr const wchar_t* failed = L"Não foi possível efetuar instalação de cadeias. Erro: ";

} // namespace texts
} // namespace detection
} // namespace kestro
