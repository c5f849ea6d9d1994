#include "hiding/file_system.h"

namespace quillmark {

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

} // namespace quillmark
