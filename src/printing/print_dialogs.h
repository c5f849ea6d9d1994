// frmPrintSetup (margins, font size, printer, example sheet) and frmPrintProgress (runs the job).
#pragma once

#include <QDialog>
#include <QFont>
#include <QPageLayout>
#include <QStringList>
#include <functional>

#include "workspace/workspace.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QLineEdit;
class QPrinter;
class QProgressBar;
class QPushButton;
class QFrame;

namespace quillmark {

class ConfigStore;

// The printer chooser behind Print Setup's "Printer...": it only chooses the printer and the orientation
// the print job uses; it prints nothing and offers nothing the job would ignore.
class FrmPrinter : public QDialog {
    Q_OBJECT
public:
    FrmPrinter(const QStringList& printers, const QString& current, QPageLayout::Orientation orientation,
               QWidget* parent);
    QString Printer() const;
    QPageLayout::Orientation Orientation() const;

private:
    QComboBox* cboPrinter_;
    QRadioButton* optPortrait_;
    QRadioButton* optLandscape_;
};

class FrmPrintSetup : public QDialog {
    Q_OBJECT
public:
    FrmPrintSetup(Workspace& ws, QPrinter& printer, ConfigStore* config, QWidget* parent);

    // The printers the chooser offers (the printing system's; tests give their own).
    std::function<QStringList()> printerNames;
    // The number a field's text begins with, with its sign (0 when none).
    static double FieldValue(const QString& text);
    QLineEdit* txtMarge(int index) const { return txtMarge_[index]; }
    QLineEdit* txtSize() const { return txtSize_; }
    QFrame* picBlad() const { return picBlad_; }
    QLabel* imgtekst() const { return imgtekst_; }
    // Lays the sheet out for the printer's orientation and redraws the example.
    void LayoutSheet();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void RedrawExample();
    void cmdOK_Click();
    void cmdPrinter_Click();
    Workspace& ws_;
    QPrinter& printer_;
    ConfigStore* config_;
    QLineEdit* txtMarge_[4];
    QLineEdit* txtSize_;
    QFrame* picBlad_;
    QFrame* PicShadow_;
    QLabel* imgtekst_;
    bool filling_ = false;
};

class FrmPrintProgress : public QDialog {
    Q_OBJECT
public:
    FrmPrintProgress(Workspace& ws, QPrinter& printer, QWidget* parent);
    // The text to print and the font of the text box, asked for when a job starts.
    std::function<QString()> text;
    std::function<QFont()> textFont;
    // Hands the finished document (PDF) to the printing system; error says why when it returns false.
    // Unset, the job uses lp, or writes the printer's output file when it prints to a file (tests
    // record here instead).
    std::function<bool(const QByteArray& pdf, QString& error)> submit;
    // Told after a job the printing system took: how many pages went to which printer (or file).
    std::function<void(int pages, const QString& printer)> sent;
    bool Running() const { return running_; }
    // Runs one job: draws every page, then submits the document. A cancelled job submits nothing.
    // Also used without showing the dialog.
    bool RunJob();

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override; // Escape is Cancel

private:
    bool Submit(const QByteArray& pdf, QString& error);
    Workspace& ws_;
    QPrinter& printer_;
    QLabel* lblDevice_;
    QProgressBar* ProgressBar1_;
    QPushButton* cmdCancel_;
    bool running_ = false;
};

} // namespace quillmark
