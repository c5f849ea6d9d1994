// The command-line tool's picture module: Qt's readers for JPEG, GIF, WebP, TIFF and the bitmap forms
// the tool does not read itself, libheif for HEIC and HEIF. Loaded only when such a picture comes
// along, so that plain bitmap and PNG carriers start and run without Qt in the process.
#include <QCoreApplication>

#include <exception>
#include <new>

#include "platform/image_qt.h"

namespace {

// Nothing thrown in here is let out across the module's edge: it comes back as the reason the picture
// could not be read, as from any other decoding failure.
class GuardedCodec : public quillmark::ImageCodec {
public:
    bool DecodeImage(const std::string& path, quillmark::CarrierCanvas& canvas, std::string& error) override {
        return Guarded(error, [&] { return codec_.DecodeImage(path, canvas, error); });
    }
    bool DecodeOpened(const quillmark::OpenedFile& file, quillmark::CarrierCanvas& canvas,
                      std::string& error) override {
        return Guarded(error, [&] { return codec_.DecodeOpened(file, canvas, error); });
    }
    bool ReadImageSize(const std::string& path, int32_t& w, int32_t& h, std::string& error) override {
        return Guarded(error, [&] { return codec_.ReadImageSize(path, w, h, error); });
    }

private:
    template <class Call> static bool Guarded(std::string& error, const Call& call) {
        try {
            try {
                return call();
            } catch (const std::bad_alloc&) {
                error = "Not enough memory";
            } catch (const std::exception& e) {
                error = e.what();
            }
        } catch (...) {
            // Even setting the reason may fail for want of memory: the caller still gets false.
        }
        return false;
    }
    quillmark::QtImageCodec codec_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) quillmark::ImageCodec* QuillmarkQtPictures() {
    try {
        // Qt finds its image format plug-ins through the application object.
        static int argc = 1;
        static char name[] = "quillmark-cli";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
        (void)app;
        static GuardedCodec codec;
        return &codec;
    } catch (...) {
        return nullptr; // the tool then reports the module as broken
    }
}
