#include <QApplication>

#include "app/settings.h"
#include "app/startup.h"
#include "workspace/workspace.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark"));
    QApplication::setDesktopFileName(QStringLiteral("quillmark"));
    auto quillmark = quillmark::StartUp(quillmark::Ws());
    return app.exec();
}
