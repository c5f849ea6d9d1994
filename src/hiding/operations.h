// The three operations on a carrier: hide (WriteDataToImage), read (ReadDataFromImage) and erase
// (EraseDataFromImage). They report everything themselves through the OperationHost (message boxes,
// folder chooser, progress bar, event pump, pointer, the text box), and change the Workspace.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "hiding/file_system.h"
#include "pictures/canvas.h"
#include "pictures/low_bits.h"
#include "workspace/workspace.h"

namespace quillmark {

enum class MsgButtons { OK, OKCancel, YesNoCancel, YesNo };
enum class MsgIcon { Question, Information, Exclamation, Critical };
constexpr int kAnswerOK = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

// The questions an operation asks. A host answers by identity, never by the wording or the buttons.
enum class Question {
    DeleteOriginal,    // Yes/No/Cancel: delete a converted carrier's original once its copy is saved
    OverwriteCopy,     // OK/Cancel: overwrite the converted carrier's existing copy
    SaveBesideCarrier, // Yes/No/Cancel: save the hidden file beside the carrier (No: choose a folder)
    ReplaceExtracted,  // Yes/No: replace an existing file with the hidden file
};

// The answer that loses nothing, for the button Enter presses.
constexpr int SafeAnswer(Question q) {
    switch (q) {
    case Question::DeleteOriginal:
    case Question::ReplaceExtracted:
        return kAnswerNo;
    case Question::OverwriteCopy:
        return kAnswerCancel;
    case Question::SaveBesideCarrier:
        return kAnswerYes;
    }
    return kAnswerCancel;
}

// What the window (or the command-line tool, or a test) does for the operations.
class OperationHost {
public:
    virtual ~OperationHost() = default;
    // A modal message titled with the application's name; text uses CR LF line breaks. Returns the
    // button pressed: 1 OK, 2 Cancel, 6 Yes, 7 No.
    virtual int MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon) = 0;
    // A question of the operation's, shown like a message box with the buttons its identity names;
    // returns the button pressed.
    virtual int Ask(Question q, const std::string& text, MsgButtons buttons, MsgIcon icon) = 0;
    // A folder path ending in '/', or "" when cancelled.
    virtual std::string BrowseForFolder(const std::string& title) = 0;
    // The progress bar keeps the longest fraction drawn until 0 clears it.
    virtual void DrawProgressBar(float fraction) = 0;
    // Lets pending user-interface events run (Escape sets CancelRequested). Called often: cheap calls
    // are expected to return at once when little time has passed.
    virtual void DoEvents() = 0;
    virtual void SetHourglass(bool on) = 0;
    // Runs a long step that touches nothing but what work owns (its captures). Returns false when the
    // user cancelled it (CancelRequested) before it ended: its results are then not to be used, and it
    // may still be running. This default runs it here and now; a window runs it on another thread while
    // its events go on. Exceptions of work reach the caller when it was not cancelled. progress, when
    // given, is the share of work done (0 .. 1), set by work for the progress bar; without it the work's
    // length is unknown.
    virtual bool RunAside(std::function<void()> work, const std::atomic<float>* progress = nullptr) {
        (void)progress;
        work();
        return true;
    }
    // A hide whose payload is larger than the picture hides with little risk of being detected: told in
    // plain words once the carrier is saved, never asked. The window warns in its write dialog instead,
    // so by default nothing is said and the picture's costs are not computed for it.
    virtual bool WantsDetectabilityWarning() { return false; }
    virtual void WarnDetectable(const std::string& text) { (void)text; }
    // The text box: UTF-8 with '\n' line breaks. Setting it marks TextChanged, as typing would.
    virtual std::string MainText() = 0;
    virtual void SetMainText(const std::string& text) = 0;
    // Show the carrier named by CarrierPath, and the file named by AttachedPath.
    virtual void LoadCarrierImage() = 0;
    virtual void ShowAttachedFile() = 0;
};

// Picture decoding: BMP, PNG, JPEG, GIF, WebP, HEIC or TIFF into exact 8-bit R, G, B.
class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    // False with a description of the reason when the file cannot be decoded.
    virtual bool DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) = 0;
    // Only the low bit of every channel, all that a read needs. This default decodes the whole
    // picture; a codec that can read a form without it (the plain bitmap, a PNG) saves the memory and time.
    virtual bool DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error);
    // The same from a file the run opened, never from its name again; the base decodes by name. A
    // picture kept in the file by an earlier bits decode is taken instead of decoding again.
    virtual bool DecodeOpened(const OpenedFile& file, CarrierCanvas& canvas, std::string& error);
    virtual bool DecodeOpenedBits(const OpenedFile& file, CarrierBits& bits, std::string& error) {
        return DecodeImageBits(file.Path(), bits, error);
    }
    // The size the picture declares, from as little of the file as that takes; this default decodes it.
    virtual bool ReadImageSize(const std::string& path, int32_t& w, int32_t& h, std::string& error) {
        CarrierBits bits;
        if (!DecodeImageBits(path, bits, error)) return false;
        w = bits.W;
        h = bits.H;
        return true;
    }
};

struct OperationContext {
    Workspace& ws;
    OperationHost& host;
    ImageCodec& images;
    FileSystem& files;
};

// How a run ended, for callers that need it (the command-line tool's exit status).
enum class Outcome { Done, Refused, Failed };

Outcome WriteDataToImage(OperationContext& ctx);
Outcome ReadDataFromImage(OperationContext& ctx);
Outcome EraseDataFromImage(OperationContext& ctx);

// Whether a hide or an erase changes the picture file at path itself: a bitmap, and a PNG of 8-bit
// truecolour. Every other picture becomes a twin beside it. The PNG's header decides, not its name: a
// JPEG named .png is converted like any JPEG, never replaced by a PNG. A PNG whose header cannot be
// read counts as one: its decoding says what is wrong.
bool CarriedInPlace(const std::string& path, const ByteSource& file);

// The record's text form: '\n' line breaks travel as CR LF, and come back as '\n'.
std::string ToRecordLineBreaks(const std::string& text);
std::string FromRecordLineBreaks(const std::string& text);

// The last path component of a hidden file name (either separator), with a leading dot made visible
// ('_'), or "" when nothing usable is left.
std::string SafeHiddenFileName(const std::string& name);

// Names and paths as messages and the terminal show them: control characters (C0, DEL, C1) escaped as
// \n, \r, \t, \xNN or \u00NN, so that a crafted name cannot steer a terminal or fake a line.
std::string EscapeControls(std::string_view text);

// The text box's limit, and a UTF-8 text's length as the text box counts it: characters, with a line
// break (LF, CR or CR LF) counted twice because the record stores it as CR LF.
constexpr int64_t kMaxTextCharacters = 32000;
int64_t StoredTextLength(std::string_view utf8);

// The largest attached file that surely fits a sealed payload of at most sealedCapacity bytes, with no
// text, a name of nameBytes bytes and contents that do not compress at all: the longest salt block and
// the largest container the codec can make of such a record are assumed.
int64_t LargestHiddenFileSurely(int64_t sealedCapacity, int64_t nameBytes);

} // namespace quillmark
