// Picture decoding for the command-line tool: plain 24-bit bitmaps and PNGs (every carrier it writes)
// directly, everything else through the Qt picture module, loaded on first need.
#pragma once

#include <string>

#include "hiding/operations.h"

namespace quillmark {

class CliPictures : public ImageCodec {
public:
    bool DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) override;
    // A plain bitmap's or PNG's low bits are read without the picture; other forms are decoded whole.
    bool DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error) override;
    // From the run's opened file; a picture that must be decoded whole for its bits is kept in the file
    // for a later decode of the same run.
    bool DecodeOpened(const OpenedFile& file, CarrierCanvas& canvas, std::string& error) override;
    bool DecodeOpenedBits(const OpenedFile& file, CarrierBits& bits, std::string& error) override;
    // A plain bitmap's or PNG's header, else the picture module's reader of the header.
    bool ReadImageSize(const std::string& path, int32_t& w, int32_t& h, std::string& error) override;

private:
    ImageCodec* Qt(std::string& error);
    ImageCodec* qt_ = nullptr;
};

} // namespace quillmark
