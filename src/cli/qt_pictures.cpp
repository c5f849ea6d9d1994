// The command-line tool's picture module: Qt's readers for JPEG, GIF and the bitmap forms the tool does
// not read itself. Loaded only when such a picture comes along, so that plain bitmap carriers start and
// run without Qt in the process.
#include <QCoreApplication>

#include "platform/image_qt.h"

extern "C" __attribute__((visibility("default"))) quillmark::ImageCodec* QuillmarkQtPictures() {
    // Qt finds its image format plug-ins through the application object.
    static int argc = 1;
    static char name[] = "quillmark-cli";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    static quillmark::QtImageCodec codec;
    return &codec;
}
