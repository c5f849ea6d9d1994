#include "cli/pictures.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "posix/carrier_file.h"

namespace quillmark {

namespace {

constexpr const char* kModule = "quillmark-cli-qt.so";

// The module beside the executable (a build tree), else where an installation puts it (bin/../lib/…):
// a module of the same build as the tool, never one found through the library search path.
ImageCodec* LoadQtPictures(std::string& error) {
    std::string places[2];
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string exe(self, static_cast<size_t>(n));
        const std::string folder = exe.substr(0, exe.rfind('/') + 1);
        places[0] = folder + kModule;
        places[1] = folder + "../" + QUILLMARK_MODULE_SUBDIR + "/" + kModule;
    }
    std::string reasons;
    for (const std::string& place : places) {
        if (place.empty() || ::access(place.c_str(), R_OK) != 0) continue;
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            reasons += ::dlerror();
            continue;
        }
        using Entry = ImageCodec* (*)();
        if (auto entry = reinterpret_cast<Entry>(::dlsym(module, "QuillmarkQtPictures"))) {
            if (ImageCodec* codec = entry()) return codec;
            reasons += "the picture module could not start";
        } else {
            reasons += "the picture module has no entry point";
        }
    }
    error = "JPEG, GIF, WebP, HEIC and TIFF pictures cannot be read: the picture module " + std::string(kModule) +
            " is missing or broken" + (reasons.empty() ? "." : " (" + reasons + ").");
    return nullptr;
}

} // namespace

bool CliPictures::DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) {
    {
        CarrierFile file;
        const PlainBitmap plain = OpenPlainBitmap(file, path, canvas, error);
        if (plain != PlainBitmap::Other) return plain == PlainBitmap::Decoded;
    }
    if (!qt_ && !(qt_ = LoadQtPictures(error))) return false;
    return qt_->DecodeImage(path, canvas, error);
}

bool CliPictures::DecodeOpened(const OpenedFile& opened, CarrierCanvas& canvas, std::string& error) {
    if (opened.keptPicture.W > 0 || !opened.IsOpen()) return ImageCodec::DecodeOpened(opened, canvas, error);
    {
        CarrierFile file;
        if (!file.Borrow(opened.Descriptor(), error)) return false;
        const PlainBitmap plain = DecodePlainBitmapOf(file, canvas, error);
        if (plain != PlainBitmap::Other) return plain == PlainBitmap::Decoded;
    }
    if (!qt_ && !(qt_ = LoadQtPictures(error))) return false;
    return qt_->DecodeOpened(opened, canvas, error);
}

bool CliPictures::DecodeOpenedBits(const OpenedFile& opened, CarrierBits& bits, std::string& error) {
    if (!opened.IsOpen()) return DecodeImageBits(opened.Path(), bits, error);
    {
        CarrierFile file;
        if (!file.Borrow(opened.Descriptor(), error)) return false;
        const PlainBitmap plain = DecodePlainBitmapBitsOf(file, bits, error);
        if (plain != PlainBitmap::Other) return plain == PlainBitmap::Decoded;
    }
    CarrierCanvas canvas;
    if (!DecodeOpened(opened, canvas, error) || !PullLowBits(canvas, bits, error)) return false;
    opened.keptPicture = std::move(canvas);
    return true;
}

bool CliPictures::ReadImageSize(const std::string& path, int32_t& w, int32_t& h, std::string& error) {
    {
        CarrierFile file;
        if (!file.Open(path, error)) return false;
        if (PlainBitmapSize(file, w, h)) return true;
    }
    if (!qt_ && !(qt_ = LoadQtPictures(error))) return false;
    return qt_->ReadImageSize(path, w, h, error);
}

bool CliPictures::DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error) {
    {
        CarrierFile file;
        const PlainBitmap plain = OpenPlainBitmapBits(file, path, bits, error);
        if (plain != PlainBitmap::Other) return plain == PlainBitmap::Decoded;
    }
    return ImageCodec::DecodeImageBits(path, bits, error);
}

} // namespace quillmark
