#pragma once
// Where signFiles may put an output: never among the files the host keeps for itself or where other
// programs read settings, never at a link, and never over a file with content that is not a signature.
// The output's folder is opened once; the decision and the write both go through that descriptor, so
// renaming folders on the path changes neither.
#include "platform/FileDescriptor.h"

#include <string>

namespace OrvalisLibrary {

class KeptFolders;

class OutputTarget {
public:
    // Refused at once: a path holding a NUL, one longer than PATH_MAX, a part of it longer than NAME_MAX,
    // no name (empty, "." or ".."). Otherwise refused when the folder cannot be opened; when the kept
    // folders refuse the place (KeptFolders::refuseOutput); when a link is at the name (never replaced,
    // never followed); when something other than a regular file is there; or when a regular file with
    // content is there that is not a signature.
    OutputTarget(const std::string& path, const KeptFolders& kept);

    bool allowed() const { return allowed_; }
    // The open folder and the name in it, for the atomic writer.
    int folder() const { return folder_.get(); }
    const std::string& name() const { return name_; }

private:
    kplatform::FileDescriptor folder_;
    std::string name_;
    bool allowed_ = false;
};

} // namespace OrvalisLibrary
