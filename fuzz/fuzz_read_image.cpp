// The read path end to end: a small carrier and passphrase from the input, either raw pixels or a
// hidden stream built from the input (so that the unsealing, the decoder and the record parsing see
// hostile data), read with every question answered. Files are written to memory only, and every
// write must land directly inside the chosen folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "hiding/operations.h"
#include "morva/strong_seal.h"
#include "plain/placement.h"
#include "support/quiet_host.h"

using namespace quillmark;

namespace {

constexpr const char* kFolder = "/nonexistent-quillmark-fuzz/";

class Host : public QuietHost {
public:
    uint8_t answers = 0;
    int MessageBox(const std::string&, MsgButtons b, MsgIcon) override {
        const bool first = (answers++ & 1) == 0;
        switch (b) {
        case MsgButtons::OK:
            return kAnswerOK;
        case MsgButtons::OKCancel:
            return first ? kAnswerOK : kAnswerCancel;
        case MsgButtons::YesNo:
            return first ? kAnswerYes : kAnswerNo;
        case MsgButtons::YesNoCancel:
            return first ? kAnswerNo : kAnswerYes;
        }
        return kAnswerCancel;
    }
    // Each question gets its two ways in turn, so that both paths are fuzzed.
    int Ask(Question, const std::string& shown, MsgButtons b, MsgIcon icon) override {
        return MessageBox(shown, b, icon);
    }
    std::string BrowseForFolder(const std::string&) override { return kFolder; }
};

class Images : public ImageCodec {
public:
    CarrierCanvas canvas;
    bool DecodeImage(const std::string&, CarrierCanvas& out, std::string&) override {
        out = canvas;
        return true;
    }
};

class MemoryFiles : public FileSystem {
public:
    std::map<std::string, std::string> files;
    std::optional<int64_t> FileLength(const std::string& p, std::string& e) override {
        auto it = files.find(p);
        if (it == files.end()) {
            e = "absent";
            return std::nullopt;
        }
        return static_cast<int64_t>(it->second.size());
    }
    bool AppendWholeFile(const std::string& p, std::string& out, std::string& e, int64_t maxBytes) override {
        auto it = files.find(p);
        if (it == files.end() || static_cast<int64_t>(it->second.size()) > maxBytes) {
            e = "absent or too large";
            return false;
        }
        out += it->second;
        return true;
    }
    EntryInfo Examine(const std::string& p, bool) override {
        EntryInfo info;
        if (files.count(p)) info.kind = EntryKind::Regular;
        return info;
    }
    std::string CarrierReadOnlyReason(const std::string&) override { return {}; }
    std::string ReplaceProblem(const std::string&) override { return {}; }
    bool ReplaceFile(const std::string&, const Producer&, std::string&) override { std::abort(); }
    bool OverwriteInPlace(const std::string&, const Producer&, std::string&) override { std::abort(); }
    bool WriteThrough(const std::string&, std::string_view, std::string&) override { std::abort(); }
    bool WriteOutputFile(const std::string& p, std::string_view data, bool replaceRegular, std::string& e) override {
        const std::string folder = kFolder;
        const bool inCarrierFolder = p.rfind("/carrier/", 0) == 0 && p.find('/', 9) == std::string::npos;
        const bool inChosenFolder = p.rfind(folder, 0) == 0 && p.find('/', folder.size()) == std::string::npos;
        const std::string name = p.substr(p.rfind('/') + 1);
        if ((!inCarrierFolder && !inChosenFolder) || name.empty() || name == "." || name == ".." || name[0] == '.')
            std::abort();
        if (files.count(p) && !replaceRegular) {
            e = "exists";
            return false;
        }
        files[p] = std::string(data);
        return true;
    }
};

} // namespace

// Every input the plain form rejects goes on to a strong attempt: at the product's cost of 128 MiB a
// derivation the fuzzer would try two inputs a second.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetStrongCostForTesting(1, 8192);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool hiddenStream = data[0] & 1;
    const int w = 1 + data[1] % 96, h = 1 + data[2] % 96;
    const size_t passLength = 1 + data[3] % 16;
    if (size < 4 + passLength) return 0;
    std::string pass(passLength, ' ');
    for (size_t i = 0; i < passLength; ++i)
        pass[i] = static_cast<char>(0x20 + data[4 + i] % 95); // typed text
    const uint8_t* rest = data + 4 + passLength;
    const size_t restSize = size - 4 - passLength;

    Images images;
    images.canvas = CarrierCanvas(w, h);
    if (hiddenStream) {
        // The rest of the input is the sealed payload, placed where this passphrase reads it.
        for (size_t i = 0; i < images.canvas.Bgr.size(); ++i)
            images.canvas.Bgr[i] = static_cast<uint8_t>(i * 37);
        PositionGenerator g;
        StartPlacement(g, images.canvas, pass);
        for (int k = 0; k < 3; ++k)
            WriteDataByte(g, images.canvas, static_cast<uint8_t>(restSize >> (8 * k)));
        for (size_t i = 0; i < restSize && g.PositionOverflow == 0; ++i)
            WriteDataByte(g, images.canvas, rest[i]);
    } else {
        for (size_t i = 0; i < images.canvas.Bgr.size(); ++i)
            images.canvas.Bgr[i] = restSize ? rest[i % restSize] : 0;
    }

    Workspace ws;
    ws.CarrierPath = "/carrier/c.bmp";
    ws.Passphrase = pass;
    Host host;
    host.answers = data[0] >> 1;
    MemoryFiles files;
    OperationContext ctx{ws, host, images, files};
    ReadDataFromImage(ctx);
    return 0;
}
