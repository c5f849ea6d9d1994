/*
 * Decodes pictures for the command-line tool by handing each request to the shared picture readers
 * (DecodePicture, DecodePictureBits, ReadPictureSize), with a callback that reaches a Qt picture
 * module. That module is looked for beside the executable, then under the installation's module
 * folder. It is opened with dlopen and started through its exported entry. The codec it returns is
 * kept in qt_, so later pictures reuse it.
 */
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
    // readlink does not null-terminate, so the length is taken from n. On failure both places stay
    // empty and the loop skips them.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string exe(self, static_cast<size_t>(n));
        // Keeps the trailing slash: "/opt/q/bin/tool" gives "/opt/q/bin/".
        const std::string folder = exe.substr(0, exe.rfind('/') + 1);
        places[0] = folder + kModule;
        places[1] = folder + "../" + QUILLMARK_MODULE_SUBDIR + "/" + kModule;
    }
    std::string reasons;
    for (const std::string& place : places) {
        // Files that are absent or unreadable are skipped silently, so the reasons only gather
        // failures of modules that exist.
        if (place.empty() || ::access(place.c_str(), R_OK) != 0) continue;
        // RTLD_NOW resolves every symbol here, so a module with unresolved symbols fails at load
        // rather than partway through a decode.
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

// The picture module, loaded when the first picture that needs it comes.
ImageCodec* CliPictures::Qt(std::string& error) {
    // A failed load leaves qt_ null, so each later picture tries again and refills error.
    if (!qt_) qt_ = LoadQtPictures(error);
    return qt_;
}

bool CliPictures::DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) {
    CarrierFile file;
    return DecodePicture(file, path, canvas, error, [&](CarrierFile&, CarrierCanvas& c, std::string& e) {
        ImageCodec* qt = Qt(e);
        return qt && qt->DecodeImage(path, c, e);
    });
}

bool CliPictures::DecodeOpened(const OpenedFile& opened, CarrierCanvas& canvas, std::string& error) {
    // A picture already kept by an earlier bits read (width above zero), or a file that is not
    // open, goes to the base codec instead.
    if (opened.keptPicture.W > 0 || !opened.IsOpen()) return ImageCodec::DecodeOpened(opened, canvas, error);
    CarrierFile file;
    if (!file.Borrow(opened.Descriptor(), error)) return false;
    return DecodePicture(file, std::string(), canvas, error, [&](CarrierFile&, CarrierCanvas& c, std::string& e) {
        ImageCodec* qt = Qt(e);
        return qt && qt->DecodeOpened(opened, c, e);
    });
}

bool CliPictures::DecodeOpenedBits(const OpenedFile& opened, CarrierBits& bits, std::string& error) {
    if (!opened.IsOpen()) return DecodeImageBits(opened.Path(), bits, error);
    CarrierFile file;
    if (!file.Borrow(opened.Descriptor(), error)) return false;
    // The picture a read decodes whole is kept for the erase or hide that follows on the same file.
    return DecodePictureBits(file, std::string(), bits, error, [&](CarrierFile&, CarrierBits& b, std::string& e) {
        CarrierCanvas canvas;
        if (!DecodeOpened(opened, canvas, e) || !PullLowBits(canvas, b, e)) return false;
        // The picture is kept only when both the decode and the pull of its low bits succeed.
        opened.keptPicture = std::move(canvas);
        return true;
    });
}

bool CliPictures::ReadImageSize(const std::string& path, int32_t& w, int32_t& h, std::string& error) {
    CarrierFile file;
    return ReadPictureSize(file, path, w, h, error, [&](CarrierFile&, int32_t& width, int32_t& height, std::string& e) {
        ImageCodec* qt = Qt(e);
        return qt && qt->ReadImageSize(path, width, height, e);
    });
}

bool CliPictures::DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error) {
    CarrierFile file;
    return DecodePictureBits(file, path, bits, error, [&](CarrierFile&, CarrierBits& b, std::string& e) {
        // Calls the base codec's version explicitly; calling this override would re-enter
        // DecodePictureBits.
        return ImageCodec::DecodeImageBits(path, b, e);
    });
}

} // namespace quillmark
