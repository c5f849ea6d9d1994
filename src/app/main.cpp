/*
 * Starts the Quillmark window. It reads the command line first and answers help, version or a
 * refused line on the console. Only then does it build the Qt application and the window, queue
 * the start picture and run the event loop.
 */
#include <QApplication>

#include <filesystem>
#include <iostream>

#include "app/arguments.h"
#include "app/startup.h"
#include "platform/settings.h"
#include "workspace/workspace.h"

int main(int argc, char** argv) {
    using quillmark::StartArguments;
    // Read before QApplication, which needs a display: --help and a wrong command line answer without one.
    std::error_code ec;
    // When the working folder cannot be read, cwd is empty and a relative picture stays relative.
    const StartArguments args = quillmark::ParseStartArguments(std::vector<std::string>(argv + 1, argv + argc),
                                                               std::filesystem::current_path(ec).string());
    switch (args.action) {
    case StartArguments::Action::Help:
        std::cout << quillmark::kStartUsage;
        return 0;
    case StartArguments::Action::Version:
        std::cout << "quillmark " << QUILLMARK_VERSION << "\n";
        return 0;
    case StartArguments::Action::Refuse:
        std::cerr << "quillmark: " << args.problem << "\n\n" << quillmark::kStartUsage;
        // Exit status 2 marks a refused command line, after the problem and the usage are written
        // to standard error.
        return 2;
    case StartArguments::Action::Start:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMARK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(QUILLMARK_APP_ID));
    // The returned Application owns the window and must live until exec returns.
    auto quillmark = quillmark::StartUp(quillmark::Ws());
    quillmark::SelectStartPicture(*quillmark->frmMain, args);
    return app.exec();
}
