// The two passphrase dialogs: frmRead asks once; frmWrite asks twice and rates the passphrase on the
// Key Quality meter. Both store the accepted passphrase in the Workspace and report Cancel through
// DialogCancelled.
#pragma once

#include <QDialog>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "workspace/workspace.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillmark {

class ConfigStore;
class ProgressBox;

class FrmRead : public QDialog {
    Q_OBJECT
public:
    FrmRead(Workspace& ws, QWidget* parent);

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override; // Escape and Cancel
    bool eventFilter(QObject* o, QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void cmdOK_Click();
    Workspace& ws_;
    QLabel* lblCode_;
    QLineEdit* txtCode_;
    QCheckBox* chkHide_;
    QPushButton* cmdOK_;
    QPushButton* cmdCancel_;
};

class FrmWrite : public QDialog {
    Q_OBJECT
public:
    // config, when given, remembers the Strong protection choice.
    FrmWrite(Workspace& ws, QWidget* parent, ConfigStore* config = nullptr);
    ~FrmWrite() override;

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    struct Measure;
    void txtKey_Change();
    void ShowKeyProblem();
    void cmdSave_Click();
    // Measures, aside, how much the carrier hides with little risk of detection, and shows it beside the
    // payload's estimate; the last carrier's figures are kept while its file stays the same.
    void MeasureCarrier();
    void ShowDetectability();
    Workspace& ws_;
    QLabel* lblDetect_;
    QTimer* measurePoll_;
    std::shared_ptr<Measure> measure_;
    // Joined when they are done and when the dialog goes: a thread left running at the process's exit
    // would meet its static objects already destroyed.
    std::vector<std::pair<std::thread, std::shared_ptr<Measure>>> measurers_;
    QLineEdit* txtKey_;
    QLineEdit* txtConfirm_;
    QLabel* lblQuality_;
    ProgressBox* picProgBar_;
    QLabel* lblKeyProblem_;
    QCheckBox* chkHide_;
    QCheckBox* chkStrong_;
    ConfigStore* config_;
    QPushButton* cmdSave_;
    QPushButton* cmdCancel_;
};

// KeyQuality of a passphrase as typed (characters outside Windows-1252 count as other characters).
int PassphraseQuality(const QString& passphrase);

} // namespace quillmark
