#pragma once

#include <QDialog>

namespace quillmark {

// frmAbout: the application's name, version and method.
class FrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit FrmAbout(QWidget* parent);
};

} // namespace quillmark
