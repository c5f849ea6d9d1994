/*
 * Names entry kinds for messages and keeps the file system's list of kept inputs. A KeptInput
 * appends its identity when built and removes one matching entry when destroyed, so two guards on
 * the same file keep it protected until both end.
 */
#include "hiding/file_system.h"

#include <algorithm>

namespace quillmark {

// Other, and any value outside the enum, falls through to "a special file".
std::string DescribeKind(EntryKind kind) {
    switch (kind) {
    case EntryKind::Missing:
        return "missing";
    case EntryKind::Regular:
        return "a regular file";
    case EntryKind::SymbolicLink:
        return "a symbolic link";
    case EntryKind::Folder:
        return "a folder";
    case EntryKind::CharDevice:
        return "a device";
    case EntryKind::BlockDevice:
        return "a block device";
    case EntryKind::Fifo:
        return "a named pipe (FIFO)";
    case EntryKind::Socket:
        return "a socket";
    case EntryKind::Other:
        break;
    }
    return "a special file";
}

bool FileSystem::IsKeptInput(const FileIdentity& id) const {
    return std::find(keptInputs_.begin(), keptInputs_.end(), id) != keptInputs_.end();
}

KeptInput::KeptInput(FileSystem& files, const FileIdentity& id) : files_(files), id_(id) {
    files_.keptInputs_.push_back(id_);
}

KeptInput::~KeptInput() {
    auto& kept = files_.keptInputs_;
    const auto it = std::find(kept.begin(), kept.end(), id_);
    if (it != kept.end()) kept.erase(it);
}

} // namespace quillmark
