/*
 * Builds the three modal print dialogs and runs the print job. Print Setup edits the margin
 * percentages and font size held in the Workspace and previews the margins on a small sheet. Its
 * "Printer..." button opens the chooser, which sets the printer and orientation of the shared
 * QPrinter. The progress dialog lays the text out through PrintTextLayout onto PdfPrintTarget,
 * which draws the whole job into an in-memory PDF. Only a layout that ran to the end without being
 * cancelled is submitted: through the submit hook, to lp on its standard input, or as the
 * printer's output file. Cancellation travels through ws_.PrintCancel, which the Cancel button and
 * Escape set and the layout reads through its cancelled callback.
 */
#include "printing/print_dialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>
#include <cmath>
#include <utility>

#include "platform/key_codes.h"
#include "platform/settings.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "printing/print_layout.h"

namespace quillmark {

namespace {

// A picture of lines of text for the example sheet.
QPixmap TextPicture() {
    // The picture is 160 by 200 pixels; the label it is shown in scales it to whatever text area
    // RedrawExample computes.
    QPixmap pm(160, 200);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 90));
    // Each entry is a bar length in pixels out of the 160-pixel width, and a zero leaves a blank
    // row as a paragraph gap. Rows are 12 apart from y = 4, so the sixteenth bar spans 184 to 190
    // and stays inside the 200-pixel height.
    const int lengths[] = {150, 140, 155, 120, 150, 60, 0, 145, 150, 135, 152, 90, 0, 150, 148, 110};
    int y = 4;
    for (int len : lengths) {
        if (len) p.drawRect(0, y, len * 160 / 160, 6);
        y += 12;
    }
    return pm;
}

// Typing and pasting stop at two characters, as a maximum length would, but a text set by the dialog
// itself stays whole.
class AtMostTwoCharacters : public QValidator {
public:
    using QValidator::QValidator;
    // Returning Invalid rejects the whole edit, so pasting "123" is refused outright rather than
    // cut to "12".
    State validate(QString& input, int&) const override { return input.size() <= 2 ? Acceptable : Invalid; }
};

// Draws the job as PDF pages into memory. Nothing reaches the printing system before the last page,
// so a cancelled job leaves nothing behind: no spool file, no partial document.
class PdfPrintTarget : public PrintTarget {
public:
    // The writer draws into the caller's buffer, so the buffer must outlive this target. If
    // begin() fails, Active() is false and RunJob skips the layout.
    PdfPrintTarget(QBuffer& out, const QPageLayout& layout, int resolution, const QFont& font) : pdf_(&out) {
        pdf_.setTitle(QStringLiteral("Quillmark"));
        pdf_.setCreator(QStringLiteral("Quillmark"));
        pdf_.setResolution(resolution);
        pdf_.setPageLayout(layout);
        painter_.begin(&pdf_);
        painter_.setFont(font);
        // The metrics are taken against the PDF device so that widths and heights match the
        // writer's resolution rather than the screen's.
        metrics_ = QFontMetricsF(painter_.font(), &pdf_);
        resolution_ = resolution;
        // Device pixels per twip, at 1440 twips to the inch. At 1200 dpi this is 0.8333, so a
        // 1440-twip inch becomes 1200 pixels.
        perTwip_ = resolution / 1440.0;
    }
    bool Active() const { return painter_.isActive(); }
    // The layout works in twips: the full page rectangle in pixels is divided by perTwip_, so 9600
    // pixels at 1200 dpi gives 11520 twips.
    double PageWidth() override { return pdf_.pageLayout().fullRectPixels(resolution_).width() / perTwip_; }
    double PageHeight() override { return pdf_.pageLayout().fullRectPixels(resolution_).height() / perTwip_; }
    double TextWidth(const QString& t) override { return metrics_.horizontalAdvance(t) / perTwip_; }
    double TextHeight(const QString&) override { return metrics_.height() / perTwip_; }
    void PrintLine(double x, double y, const QString& line) override {
        // The layout's y is the top of the line, but drawText places text on its baseline, so the
        // ascent (already in pixels) is added.
        painter_.drawText(QPointF(x * perTwip_, y * perTwip_ + metrics_.ascent()), line);
    }
    void NewPage() override {
        pdf_.newPage();
        // The count starts at 1 because painting began on the first page; each NewPage adds one,
        // so two NewPage calls give 3.
        ++pages_;
    }
    int Pages() const { return pages_; }
    void EndDoc() override { painter_.end(); }
    void AbortDoc() override { painter_.end(); } // the caller drops the pages

private:
    // Declared before painter_, so the painter is destroyed before the writer it paints on.
    QPdfWriter pdf_;
    QPainter painter_;
    // QFontMetricsF cannot be default-constructed; this placeholder is replaced in the
    // constructor.
    QFontMetricsF metrics_{QFont()};
    int resolution_ = 1200;
    double perTwip_ = 1;
    int pages_ = 1;
};

} // namespace

// ---------------------------------------------------------------------------------------------------

FrmPrintSetup::FrmPrintSetup(Workspace& ws, QPrinter& printer, ConfigStore* config, QWidget* parent)
    : QDialog(parent), ws_(ws), printer_(printer), config_(config) {
    setObjectName(QStringLiteral("frmPrintSetup"));
    setWindowTitle(QStringLiteral(" Print Setup"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    // The dialog has a fixed size because every child is placed by absolute geometry rather than
    // by a layout.
    setFixedSize(Px(5700), Px(3420));

    // Every label gets the same height of 285; only its name, text, position and width vary.
    auto label = [this](const QString& name, const QString& text, int l, int t, int w) {
        auto* lbl = new QLabel(text, this);
        lbl->setObjectName(name);
        lbl->setGeometry(TwRect(l, t, w, 285));
        return lbl;
    };
    auto field = [this](const QString& name, int l, int t) {
        auto* f = new QLineEdit(this);
        f->setObjectName(name);
        f->setAlignment(Qt::AlignCenter);
        // Two characters for what the user types or pastes; a stored value of more digits is still shown
        // whole when the dialog fills the field (a maximum length would cut it).
        f->setValidator(new AtMostTwoCharacters(f));
        f->setGeometry(TwRect(l, t, 495, 315));
        // This dialog filters every field's events, so eventFilter can select the whole text on
        // focus and drop keys that are not digits.
        f->installEventFilter(this);
        return f;
    };
    label(QStringLiteral("lblMarges"), QStringLiteral("Marges"), 240, 120, 1500);
    const char* names[4] = {"lblTop", "lblBottom", "lblLeft", "lblRight"};
    const char* captions[4] = {"Top", "Bottom", "Left", "Right"};
    for (int i = 0; i < 4; ++i) {
        // Rows are 420 apart, starting at 480. The 315-high field sits 15 above its 285-high
        // label, so for i = 2 the label is at 1320 and the field at 1305.
        const int top = 480 + i * 420;
        label(QString::fromLatin1(names[i]), QString::fromLatin1(captions[i]), 360, top, 1000);
        txtMarge_[i] = field(QStringLiteral("txtMarge_%1").arg(i), 1440, top - 15);
        label(QStringLiteral("lblPercent_%1").arg(i), QStringLiteral("%"), 2000, top, 300);
        // Any margin edit marks the setup as changed and resizes the example text area at once.
        connect(txtMarge_[i], &QLineEdit::textChanged, this, [this] {
            ws_.PrintSetupChanged = true;
            RedrawExample();
        });
    }
    label(QStringLiteral("Label2"), QStringLiteral("Font size"), 360, 2280, 1000);
    txtSize_ = field(QStringLiteral("txtSize"), 1440, 2265);
    // This is only a starting value; showEvent replaces it with ws_.PrintSize each time the dialog
    // opens.
    txtSize_->setText(QStringLiteral("11"));
    // The font size has no preview, so an edit only marks the setup as changed.
    connect(txtSize_, &QLineEdit::textChanged, this, [this] { ws_.PrintSetupChanged = true; });
    label(QStringLiteral("lblExample"), QStringLiteral("Example"), 2880, 120, 1500);

    // The shadow is created before the sheet, so as the earlier sibling it is painted beneath it.
    PicShadow_ = new QFrame(this);
    PicShadow_->setObjectName(QStringLiteral("PicShadow"));
    PicShadow_->setAutoFillBackground(true);
    QPalette grey = PicShadow_->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    PicShadow_->setPalette(grey);
    picBlad_ = new QFrame(this);
    picBlad_->setObjectName(QStringLiteral("picBlad"));
    picBlad_->setAutoFillBackground(true);
    QPalette white = picBlad_->palette();
    white.setColor(QPalette::Window, Qt::white);
    picBlad_->setPalette(white);
    imgtekst_ = new QLabel(picBlad_);
    imgtekst_->setObjectName(QStringLiteral("imgtekst"));
    imgtekst_->setScaledContents(true);
    imgtekst_->setPixmap(TextPicture());
    UiServices::Describe(imgtekst_, "Text area", "Where the text goes on the page within these margins.");

    auto* cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // Enter triggers OK; the other buttons turn off autoDefault so having focus does not let them
    // take Enter.
    cmdOK->setDefault(true);
    cmdOK->setGeometry(TwRect(240, 2900, 1215, 375));
    auto* cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(TwRect(1560, 2900, 1215, 375));
    auto* cmdPrinter = new QPushButton(QStringLiteral("&Printer..."), this);
    cmdPrinter->setObjectName(QStringLiteral("cmdPrinter"));
    cmdPrinter->setAutoDefault(false);
    cmdPrinter->setGeometry(TwRect(4080, 2900, 1335, 375));
    const char* fieldNames[4] = {"Top margin", "Bottom margin", "Left margin", "Right margin"};
    const char* fieldDescriptions[4] = {"Percent of the page height", "Percent of the page height",
                                        "Percent of the page width", "Percent of the page width"};
    for (int i = 0; i < 4; ++i)
        UiServices::Describe(txtMarge_[i], fieldNames[i], fieldDescriptions[i]);
    UiServices::Describe(txtSize_, "Font size", "Points");
    UiServices::Describe(picBlad_, "Example", "The page with its text area for these margins.");
    UiServices::Describe(cmdOK, nullptr, "Keeps these settings.");
    UiServices::Describe(cmdCancel, nullptr, "Closes without keeping the changes.");
    UiServices::Describe(cmdPrinter, nullptr, "Chooses the printer and the orientation.");
    connect(cmdOK, &QPushButton::clicked, this, &FrmPrintSetup::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdPrinter, &QPushButton::clicked, this, &FrmPrintSetup::cmdPrinter_Click);
    // Laid out last, because it needs the sheet, its shadow, the text picture and all four margin
    // fields to exist.
    LayoutSheet();
}

// Example: "  -12.5%x" skips the blanks, takes "-12.5" and returns -12.5. "1.2.3" stops at the
// second point and gives 1.2. Empty text, "abc" or a bare "+" gives an empty or unparsable slice,
// hence 0.
double FrmPrintSetup::FieldValue(const QString& text) {
    // Leading blanks, a sign, digits and one decimal point: the number the text begins with.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) ++i;
    bool point = false;
    // A second decimal point ends the scan, because point is already set.
    while (i < text.size() && (text.at(i).isDigit() || (text.at(i) == QLatin1Char('.') && !point))) {
        point = point || text.at(i) == QLatin1Char('.');
        ++i;
    }
    bool ok = false;
    const double v = text.mid(start, i - start).toDouble(&ok);
    return ok ? v : 0;
}

void FrmPrintSetup::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The fields are refilled from the workspace on every show, so edits discarded with Cancel do
    // not return the next time.
    txtMarge_[0]->setText(QString::number(ws_.PrintTop));
    txtMarge_[1]->setText(QString::number(ws_.PrintBottom));
    txtMarge_[2]->setText(QString::number(ws_.PrintLeft));
    txtMarge_[3]->setText(QString::number(ws_.PrintRight));
    txtSize_->setText(QString::number(ws_.PrintSize));
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("cmdOK"))) ok->setFocus();
    // The setText calls above fire textChanged, which sets the flag; it is cleared only
    // afterwards, so a freshly opened dialog counts as unchanged.
    ws_.PrintSetupChanged = false;
    // The orientation may have changed since the last show, so the sheet is laid out again.
    LayoutSheet();
}

void FrmPrintSetup::LayoutSheet() {
    const bool portrait = printer_.pageLayout().orientation() == QPageLayout::Portrait;
    // Landscape uses the portrait sheet's 1575 by 2175 size turned on its side, placed further
    // left and lower.
    const QRect sheet = portrait ? TwRect(3240, 480, 1575, 2175) : TwRect(2880, 720, 2175, 1575);
    picBlad_->setGeometry(sheet);
    // The shadow is the same rectangle shifted 120 right and down, so it shows as a grey edge
    // below and to the right.
    PicShadow_->setGeometry(sheet.translated(Px(120), Px(120)));
    RedrawExample();
}

void FrmPrintSetup::RedrawExample() {
    double top = FieldValue(txtMarge_[0]->text()), bottom = FieldValue(txtMarge_[1]->text());
    double left = FieldValue(txtMarge_[2]->text()), right = FieldValue(txtMarge_[3]->text());
    // A pair above 95 % leaves no text area worth the name: both go back to 5.
    if (top + bottom > 95) {
        top = bottom = 5;
        // The blockers stop the resets from re-entering RedrawExample through textChanged, which
        // is also why the changed flag is set by hand.
        const QSignalBlocker b0(txtMarge_[0]), b1(txtMarge_[1]);
        txtMarge_[0]->setText(QStringLiteral("5"));
        txtMarge_[1]->setText(QStringLiteral("5"));
        ws_.PrintSetupChanged = true;
    }
    if (left + right > 95) {
        left = right = 5;
        const QSignalBlocker b2(txtMarge_[2]), b3(txtMarge_[3]);
        txtMarge_[2]->setText(QStringLiteral("5"));
        txtMarge_[3]->setText(QStringLiteral("5"));
        ws_.PrintSetupChanged = true;
    }
    const double w = Twips(picBlad_->width()), h = Twips(picBlad_->height());
    // Example: a sheet 1575 wide with left 10 and right 15 gives an area of floor(75 × 1575 / 100)
    // = 1181, starting at floor(157.5) = 157.
    const double areaW = std::floor((100 - left - right) * w / 100);
    const double areaH = std::floor((100 - top - bottom) * h / 100);
    imgtekst_->setGeometry(Px(std::floor(left * w / 100)), Px(std::floor(top * h / 100)), Px(areaW), Px(areaH));
}

bool FrmPrintSetup::eventFilter(QObject* o, QEvent* e) {
    auto* edit = qobject_cast<QLineEdit*>(o);
    // Selecting is deferred to the next event-loop turn, so it runs after the focus change itself
    // has been handled.
    if (edit && e->type() == QEvent::FocusIn) QTimer::singleShot(0, edit, &QLineEdit::selectAll);
    if (edit && e->type() == QEvent::KeyPress) {
        const int c = CharacterCode(static_cast<QKeyEvent*>(e));
        // Codes up to 29 (such as backspace, tab and enter) pass through. Every code above 29 that
        // is not a digit is swallowed, including '.' and '-', although FieldValue would read them.
        if (c > 29 && !(c >= '0' && c <= '9')) return true; // swallowed: only digits and control codes
    }
    return QDialog::eventFilter(o, e);
}

void FrmPrintSetup::cmdOK_Click() {
    // lround rounds halves away from zero, so "12.5" is stored as 13.
    ws_.PrintTop = static_cast<int32_t>(std::lround(FieldValue(txtMarge_[0]->text())));
    ws_.PrintBottom = static_cast<int32_t>(std::lround(FieldValue(txtMarge_[1]->text())));
    ws_.PrintLeft = static_cast<int32_t>(std::lround(FieldValue(txtMarge_[2]->text())));
    ws_.PrintRight = static_cast<int32_t>(std::lround(FieldValue(txtMarge_[3]->text())));
    ws_.PrintSize = static_cast<int32_t>(std::lround(FieldValue(txtSize_->text())));
    // The workspace always takes the values. They are written to the configuration only when
    // something changed, including a clamp in RedrawExample, and only when a store was given.
    if (ws_.PrintSetupChanged && config_) {
        config_->Set(QStringLiteral("PrintLeft"), QString::number(ws_.PrintLeft));
        config_->Set(QStringLiteral("PrintRight"), QString::number(ws_.PrintRight));
        config_->Set(QStringLiteral("PrintTop"), QString::number(ws_.PrintTop));
        config_->Set(QStringLiteral("PrintBottom"), QString::number(ws_.PrintBottom));
        config_->Set(QStringLiteral("PrintSize"), QString::number(ws_.PrintSize));
        config_->Sync();
    }
    accept();
}

void FrmPrintSetup::cmdPrinter_Click() {
    // The printerNames hook, when set, replaces the list from the printing system.
    const QStringList printers = printerNames ? printerNames() : QPrinterInfo::availablePrinterNames();
    FrmPrinter chooser(printers, printer_.printerName(), printer_.pageLayout().orientation(), this);
    if (chooser.exec() == QDialog::Accepted) {
        // An empty choice (the list was empty) keeps the current printer name, but the orientation
        // still applies and the empty name is still stored.
        if (!chooser.Printer().isEmpty()) printer_.setPrinterName(chooser.Printer());
        printer_.setPageOrientation(chooser.Orientation());
        // The choice outlives the session, as the margins do.
        if (config_) {
            config_->Set(QStringLiteral("Printer"), chooser.Printer());
            config_->Set(QStringLiteral("Orientation"),
                         chooser.Orientation() == QPageLayout::Landscape ? QStringLiteral("2") : QStringLiteral("1"));
            config_->Sync();
        }
    }
    LayoutSheet(); // cancelling changes nothing; the sheet is laid out again either way
}

// ---------------------------------------------------------------------------------------------------

FrmPrinter::FrmPrinter(const QStringList& printers, const QString& current, QPageLayout::Orientation orientation,
                       QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmPrinter"));
    setWindowTitle(QStringLiteral(" Printer"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    auto* lblPrinter = new QLabel(QStringLiteral("&Printer:"), this);
    cboPrinter_ = new QComboBox(this);
    cboPrinter_->setObjectName(QStringLiteral("cboPrinter"));
    cboPrinter_->addItems(printers);
    // indexOf returns -1 when the current printer is not listed; clamping selects the first entry
    // instead.
    cboPrinter_->setCurrentIndex(static_cast<int>(std::max<qsizetype>(0, printers.indexOf(current))));
    cboPrinter_->setMinimumWidth(Px(3600));
    lblPrinter->setBuddy(cboPrinter_);
    auto* orientationBox = new QGroupBox(QStringLiteral("Orientation"), this);
    optPortrait_ = new QRadioButton(QStringLiteral("P&ortrait"), orientationBox);
    optPortrait_->setObjectName(QStringLiteral("optPortrait"));
    optLandscape_ = new QRadioButton(QStringLiteral("&Landscape"), orientationBox);
    optLandscape_->setObjectName(QStringLiteral("optLandscape"));
    (orientation == QPageLayout::Landscape ? optLandscape_ : optPortrait_)->setChecked(true);
    auto* orientationLayout = new QHBoxLayout(orientationBox);
    orientationLayout->addWidget(optPortrait_);
    orientationLayout->addWidget(optLandscape_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("cmdOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    // Like the buttons of every other dialog: access keys, no icons.
    for (auto [which, caption] :
         {std::pair{QDialogButtonBox::Ok, "&OK"}, std::pair{QDialogButtonBox::Cancel, "&Cancel"}}) {
        QPushButton* b = buttons->button(which);
        b->setText(QString::fromLatin1(caption));
        b->setIcon(QIcon());
    }
    UiServices::Describe(cboPrinter_, "Printer", "The printer that prints the text.");
    UiServices::Describe(optPortrait_, nullptr, "Prints on the page upright.");
    UiServices::Describe(optLandscape_, nullptr, "Prints on the page turned sideways.");
    UiServices::Describe(buttons->button(QDialogButtonBox::Ok), nullptr, "Uses this printer and orientation.");
    UiServices::Describe(buttons->button(QDialogButtonBox::Cancel), nullptr, "Closes without changing the printer.");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(lblPrinter);
    row->addWidget(cboPrinter_, 1);
    layout->addLayout(row);
    layout->addWidget(orientationBox);
    layout->addWidget(buttons);
    // The size is fixed to the layout's preferred size once every widget has been added.
    setFixedSize(sizeHint());
}

QString FrmPrinter::Printer() const {
    return cboPrinter_->currentText();
}

QPageLayout::Orientation FrmPrinter::Orientation() const {
    // Whenever landscape is not checked, the result is portrait.
    return optLandscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
}

// ---------------------------------------------------------------------------------------------------

FrmPrintProgress::FrmPrintProgress(Workspace& ws, QPrinter& printer, QWidget* parent)
    : QDialog(parent), ws_(ws), printer_(printer) {
    setObjectName(QStringLiteral("frmPrintProgress"));
    setWindowTitle(QStringLiteral(" Printing"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setFixedSize(Px(4800), Px(1800));
    auto* comment = new QLabel(QStringLiteral("Sending to..."), this);
    comment->setObjectName(QStringLiteral("lblPrintComment"));
    comment->setGeometry(TwRect(240, 180, 4300, 285));
    lblDevice_ = new QLabel(QStringLiteral("[device name]"), this);
    lblDevice_->setObjectName(QStringLiteral("lblDevice"));
    lblDevice_->setGeometry(TwRect(240, 480, 4300, 285));
    ProgressBar1_ = new QProgressBar(this);
    ProgressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1_->setTextVisible(false);
    ProgressBar1_->setGeometry(TwRect(240, 840, 4300, 285));
    cmdCancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel_->setGeometry(TwRect(3240, 1260, 1300, 375));
    UiServices::Describe(ProgressBar1_, "Printing progress", "How many of the lines have been sent.");
    UiServices::Describe(cmdCancel_, nullptr, "Stops printing; nothing reaches the printer.");
    connect(cmdCancel_, &QPushButton::clicked, this, [this] {
        ws_.PrintCancel = true;
        // Hiding while a job runs lets the deferred callback in showEvent finish and close the
        // dialog once the layout notices the flag.
        if (running_) hide();
    });
}

void FrmPrintProgress::reject() {
    if (running_) {
        // Escape and the title bar's close button cancel; the dialog goes at once, since dropping
        // the pages drawn so far can take a while. The job ends the dialog itself.
        ws_.PrintCancel = true;
        hide();
    } else {
        // With no job running, this is an ordinary close.
        QDialog::reject();
    }
}

void FrmPrintProgress::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (running_) return; // never a second job while one runs
    // The job is deferred to the next event-loop turn, so the dialog is painted and exec's loop is
    // already running when RunJob starts.
    QTimer::singleShot(0, this, [this] {
        // A hidden dialog here means a close came first, so no job starts.
        if (!isVisible()) return; // Cancel or Escape came before the job began: no job at all
        RunJob();
        hide();
        // exec reports Accepted whether the job completed, was cancelled or failed; the sent
        // callback is how the caller learns that pages went out.
        done(QDialog::Accepted);
    });
}

bool FrmPrintProgress::RunJob() {
    // A second call while a job is in progress returns false at once.
    if (running_) return false;
    running_ = true;
    // Cleared so that a cancel left over from an earlier job does not stop this one.
    ws_.PrintCancel = false;
    // With no printer name, the label shows the output file instead; sent later reports this same
    // text.
    lblDevice_->setText(printer_.printerName().isEmpty() ? printer_.outputFileName() : printer_.printerName());
    ProgressBar1_->setValue(0);
    // Painted at once, because the next event processing comes only from the layout's doEvents
    // callback.
    repaint();
    QFont font = textFont ? textFont() : QFont(QStringLiteral("Courier New"), 9);
    // Size 0 would leave the printer to guess; the text box's size is what the user sees.
    if (ws_.PrintSize > 0) font.setPointSize(ws_.PrintSize);
    bool done = false;
    int pageCount = 0;
    // The whole document is held in memory until it is submitted.
    QBuffer pages;
    pages.open(QIODevice::WriteOnly);
    {
        PdfPrintTarget target(pages, printer_.pageLayout(), printer_.resolution(), font);
        if (target.Active()) {
            PrintProgress progress;
            progress.setMaximum = [this](int m) { ProgressBar1_->setMaximum(m); };
            progress.setValue = [this](int v) { ProgressBar1_->setValue(v); };
            progress.doEvents = [] { QCoreApplication::processEvents(); };
            progress.cancelled = [this] { return ws_.PrintCancel; };
            PrintMargins m{ws_.PrintLeft, ws_.PrintRight, ws_.PrintTop, ws_.PrintBottom};
            // done is true only when the layout ran through all the text; with no text hook, an
            // empty string is laid out.
            done = PrintTextLayout(text ? text() : QString(), m, target, progress);
            pageCount = target.Pages();
        }
    }
    if (done) {
        QString error;
        // The submit hook takes precedence over the built-in Submit.
        const bool taken = submit ? submit(pages.data(), error) : Submit(pages.data(), error);
        if (!taken) {
            UiServices::Message(this, QStringLiteral("Printing failed.\r\n\r\n") + error, MsgButtons::OK,
                                MsgIcon::Critical);
            done = false;
        }
    }
    if (done && sent) sent(pageCount, lblDevice_->text());
    pages.close();
    // Emptied on every path, whether the job was submitted, cancelled or failed.
    pages.setData(QByteArray()); // the pages hold the text: not kept beyond the job
    running_ = false;
    return done;
}

bool FrmPrintProgress::Submit(const QByteArray& pdf, QString& error) {
    // A printer that prints to a file (no printing system involved) gets the pages as its file.
    if (printer_.outputFormat() == QPrinter::PdfFormat && !printer_.outputFileName().isEmpty()) {
        // QSaveFile replaces an existing file only on a successful commit, so a failed write
        // leaves the old file untouched.
        QSaveFile out(printer_.outputFileName());
        if (out.open(QIODevice::WriteOnly) && out.write(pdf) == pdf.size() && out.commit()) return true;
        error = out.errorString();
        return false;
    }
    // The printing system takes the document on lp's standard input: no copy of the text is ever
    // written to a spool file of ours.
    QProcess lp;
    // -d names the printer, -t sets the job title, and -s suppresses lp's job-id message.
    lp.start(QStringLiteral("lp"), {QStringLiteral("-d"), printer_.printerName(), QStringLiteral("-t"),
                                    QStringLiteral("Quillmark"), QStringLiteral("-s")});
    if (!lp.waitForStarted(10000)) {
        error = QStringLiteral("The printing system's lp command could not be started: ") + lp.errorString();
        return false;
    }
    lp.write(pdf);
    // Closing the write channel gives lp end of input, so it knows the document is complete.
    lp.closeWriteChannel();
    // A timeout, a crash or a non-zero exit code all count as failure.
    if (!lp.waitForFinished(60000) || lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
        error = QString::fromLocal8Bit(lp.readAllStandardError()).trimmed();
        // lp's own error output is preferred; QProcess's error string is used only when lp wrote
        // nothing.
        if (error.isEmpty()) error = lp.errorString();
        return false;
    }
    return true;
}

} // namespace quillmark
