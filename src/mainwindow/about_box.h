#pragma once

#include <QDialog>
#include <QIcon>

namespace quillmark {

// frmAbout: the application's name, version and method.
class FrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit FrmAbout(QWidget* parent);
};

// The application's icon, drawn rather than loaded so that it needs no image plug-in.
QIcon AppIcon();

} // namespace quillmark
