// The Workspace: the one record of the current work, shared by the window, the dialogs and the
// hide, read and erase operations. Paths and texts are UTF-8; the operations convert to Windows-1252
// where bytes are hidden.
#pragma once

#include <cstdint>
#include <string>

namespace quillmark {

struct Workspace {
    std::string CarrierPath;  // empty = no carrier
    std::string AttachedPath; // empty = no file
    bool CancelRequested = false;
    bool Busy = false;
    bool TextChanged = false;
    std::string Passphrase; // empty = none
    int32_t PrintLeft = 0;
    int32_t PrintRight = 0;
    int32_t PrintTop = 0;
    int32_t PrintBottom = 0;
    int32_t PrintSize = 0;
    bool PrintSetupChanged = false;
    bool PrintCancel = false;
    bool PrinterPresent = false;
    bool DialogCancelled = false;
    bool CarrierReadOnly = false;
    std::string LastAnswer; // "6" Yes, "7" No (also "1" OK, "2" Cancel)
    std::string DoubleCrLf = "\r\n\r\n";
    float CarrierWidth = 0;
    float CarrierHeight = 0;
    bool StrongProtection = false; // hide in the strong form (Argon2id keys, enciphered payload)
    bool SaveAsPng = false;        // a converted carrier's twin is a PNG, not a bitmap
    // What the next hide would store, about (text and attached file), for the write dialog's notice.
    int64_t PayloadEstimate = 0;
};

// The process-wide record.
Workspace& Ws();

} // namespace quillmark
