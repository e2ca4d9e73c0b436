#pragma once
// Where signFiles may put an output: never among the files the host keeps for itself, and never over a
// file with content that is not itself a signature.
#include <cstddef>
#include <string>
#include <vector>

namespace OrvalisLibrary {

// The folders of the host's own files: the vault's and its key pieces', the stores and key containers,
// the settings (with the registry hives), the program's own (program, dialog library, getmac, .ini, .log).
std::vector<std::string> keptFolders();

// False when the path, taken with every link and ".." resolved (a link at the path counted both where it
// is and where it leads), lies in one of the kept folders; when something other than a regular file is
// there; or when a regular file with content is there that is not a CMS SignedData (one larger than
// `existingLimit` is not read and counts as none).
bool mayWriteSignatureOutput(const std::string& path, std::size_t existingLimit);

} // namespace OrvalisLibrary
