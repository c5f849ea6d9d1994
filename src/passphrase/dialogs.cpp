/*
 * Runs the two modal passphrase dialogs. FrmRead takes the passphrase to read with; FrmWrite takes
 * it twice and adds a quality bar, a strong-protection choice and a note on how much the carrier
 * hides unseen. Both prefill from the shared Workspace and write back to it, storing a passphrase
 * only after its Windows-1252 check and setting DialogCancelled on Cancel or Escape. Enter in a
 * text box is handled by the dialog, and Enter on a focused button by an event filter. FrmWrite
 * measures the carrier on worker threads that a timer polls, and mouse movement in either dialog
 * feeds the entropy pool.
 */
#include "passphrase/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "hiding/cp1252.h"
#include "hiding/payload_limits.h"
#include "morva/entropy.h"
#include "platform/image_qt.h"
#include "platform/progress_box.h"
#include "platform/settings.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "strong/jpeg_side_info.h"
#include "workspace/key_quality.h"

namespace quillmark {

namespace {

// Qt's standard string conversion goes through UTF-8 in both directions.
std::string Utf8(const QString& s) {
    return s.toStdString();
}
QString FromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

// Accepts both the main Return key and the keypad Enter.
bool IsEnter(QEvent* e) {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Selecting on focus must wait until the click that gave the focus has placed the cursor.
void SelectAllOnFocus(QObject* o, QEvent* e) {
    if (e->type() != QEvent::FocusIn) return;
    // A zero-delay shot runs after the current events are handled. Tying it to the edit drops it
    // if the edit is destroyed first.
    if (auto* edit = qobject_cast<QLineEdit*>(o)) QTimer::singleShot(0, edit, &QLineEdit::selectAll);
}

// Enter on a focused button presses it, as Space does; the dialogs handle Enter in their text boxes
// themselves, so no button is a default that Enter there would press.
class EnterPresses : public QObject {
public:
    using QObject::QObject;
    // Every Enter is consumed, even on a disabled button, so it never falls through to the
    // dialog's own key handling.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (IsEnter(e)) {
            if (auto* b = qobject_cast<QPushButton*>(o); b && b->isEnabled()) b->click();
            return true;
        }
        return false;
    }
};

QPushButton* MakeButton(const QString& caption, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // Without this, QDialog would make a focused button the default, and Enter in a text box could
    // press it.
    b->setAutoDefault(false);
    // The filter is parented to the button and is deleted with it.
    b->installEventFilter(new EnterPresses(b));
    return b;
}

void SetupDialog(QDialog* d, const QString& name, const QString& caption, int widthTwips, int heightTwips) {
    d->setObjectName(name);
    d->setWindowTitle(caption);
    // Only the title hint is kept, so the title bar shows no window buttons and the dialog closes
    // through its own buttons or Escape.
    d->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    d->setModal(true);
    // Sizes are given in twips and converted to pixels by Px.
    d->setFixedSize(Px(widthTwips), Px(heightTwips));
    // Tracking delivers moves without a pressed button, so mouseMoveEvent can feed entropy at any
    // time.
    d->setMouseTracking(true);
}

// The password character is "*" in both dialogs, whatever the style would draw.
class StarPasswordStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

void UseStarPasswordCharacter(QLineEdit* edit) {
    // setStyle does not take ownership, so each edit owns its own proxy, built on the
    // application's current style, through the parent.
    auto* style = new StarPasswordStyle(QApplication::style()->name());
    style->setParent(edit);
    edit->setStyle(style);
}

// A passphrase keys the pixel positions through its Windows-1252 bytes; a character outside that set
// has no byte. Says so, in the dialog, and gives the field back to the user; false when refused.
bool CheckPassphraseCharacters(QLineEdit* field) {
    // r.bad holds the first character that has no Windows-1252 byte.
    const Cp1252Result r = Utf8ToCp1252(Utf8(field->text()));
    if (!r.bad) return true;
    UiServices::Message(field->window(),
                        QStringLiteral("The passphrase contains ") + FromUtf8(DescribeCharacter(*r.bad)) +
                            QStringLiteral(", which cannot be used in a passphrase.\r\n\r\n") +
                            QStringLiteral("Please use only the letters, digits and signs of Western European "
                                           "languages (the Windows-1252 character set)."),
                        MsgButtons::OK, MsgIcon::Exclamation);
    field->setFocus();
    field->selectAll();
    return false;
}

// Characters as the user counts them: a character outside the basic plane is one, not two.
qsizetype CharacterCount(const QString& text) {
    // toUcs4 gives one element per code point: "ab" plus an emoji is 4 UTF-16 units but a count of
    // 3.
    return text.toUcs4().size();
}

} // namespace

int PassphraseQuality(const QString& passphrase) {
    // Scored on the same Windows-1252 bytes that key the positions, not on the UTF-16 text.
    return KeyQuality(Utf8ToCp1252(Utf8(passphrase)).bytes);
}

FrmRead::FrmRead(Workspace& ws, QWidget* parent) : QDialog(parent), ws_(ws) {
    SetupDialog(this, QStringLiteral("frmRead"), QStringLiteral(" Read data from image..."), 4545, 1650);
    lblCode_ = new QLabel(QStringLiteral("Passphraze"), this);
    lblCode_->setObjectName(QStringLiteral("lblCode"));
    lblCode_->setGeometry(TwRect(240, 240, 4245, 255));
    txtCode_ = new QLineEdit(this);
    txtCode_->setObjectName(QStringLiteral("txtCode"));
    txtCode_->setGeometry(TwRect(240, 480, 4050, 300));
    txtCode_->installEventFilter(this);
    UseStarPasswordCharacter(txtCode_);
    chkHide_ = new QCheckBox(QStringLiteral("&Hide Typing"), this);
    chkHide_->setObjectName(QStringLiteral("chkHide"));
    chkHide_->setGeometry(TwRect(240, 960, 1500, 285));
    cmdOK_ = MakeButton(QStringLiteral("&Read"), QStringLiteral("cmdOK"), this);
    cmdOK_->setGeometry(TwRect(1800, 1080, 1170, 375));
    cmdCancel_ = MakeButton(QStringLiteral("&Cancel"), QStringLiteral("cmdCancel"), this);
    cmdCancel_->setGeometry(TwRect(3120, 1080, 1170, 375));

    UiServices::Describe(txtCode_, "Passphrase", "The passphrase the data was hidden with.");
    UiServices::Describe(chkHide_, nullptr, "Shows the passphrase as stars.");
    UiServices::Describe(cmdOK_, nullptr, "Reads the hidden data with this passphrase.");
    UiServices::Describe(cmdCancel_, nullptr, "Closes without reading.");

    connect(chkHide_, &QCheckBox::toggled, this,
            [this](bool on) { txtCode_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); });
    // Read is enabled only while the box holds text, which is what lets showEvent test isEnabled
    // after a prefill.
    connect(txtCode_, &QLineEdit::textChanged, this, [this](const QString& t) { cmdOK_->setEnabled(!t.isEmpty()); });
    connect(cmdOK_, &QPushButton::clicked, this, &FrmRead::cmdOK_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &FrmRead::reject);
    cmdOK_->setEnabled(false);
}

void FrmRead::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    chkHide_->setChecked(true);
    // setChecked emits toggled only on a change, so when the box was already checked the echo mode
    // is set here directly.
    txtCode_->setEchoMode(QLineEdit::Password);
    // The flag is reset on every showing, so a cancel from an earlier showing does not carry over.
    ws_.DialogCancelled = false;
    if (!ws_.Passphrase.empty()) {
        // The last accepted passphrase is offered again, so a second read need not retype it.
        txtCode_->setText(FromUtf8(ws_.Passphrase));
        if (cmdOK_->isEnabled())
            cmdOK_->setFocus();
        else
            txtCode_->setFocus();
    } else {
        txtCode_->clear();
        txtCode_->setFocus();
    }
}

void FrmRead::cmdOK_Click() {
    // Enter in the text box also arrives here, hence the repeated empty check.
    if (txtCode_->text().isEmpty()) return;
    if (!CheckPassphraseCharacters(txtCode_)) return;
    // The passphrase is stored as UTF-8 and only after the character check.
    ws_.Passphrase = Utf8(txtCode_->text());
    accept();
}

void FrmRead::reject() {
    // Escape reaches this override too, through QDialog's key handling, so both ways out mark the
    // dialog as cancelled.
    ws_.DialogCancelled = true;
    QDialog::reject();
}

bool FrmRead::eventFilter(QObject* o, QEvent* e) {
    if (o == txtCode_) {
        SelectAllOnFocus(o, e);
        if (IsEnter(e)) {
            if (!txtCode_->text().isEmpty() && cmdOK_->isEnabled()) cmdOK_Click();
            // Enter is swallowed even when nothing is typed, so it never reaches the dialog.
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void FrmRead::mouseMoveEvent(QMouseEvent* e) {
    // Positions are converted to twips before they feed the entropy pool.
    AddMouseEntropy(static_cast<float>(Twips(e->position().x())), static_cast<float>(Twips(e->position().y())));
    QDialog::mouseMoveEvent(e);
}

// One measurement of a carrier, shared with the thread that makes it: the dialog may close or move on to
// another carrier meanwhile.
struct FrmWrite::Measure {
    // The dialog and the worker each hold this through a shared_ptr. ok and limits are written
    // before done is stored with release, and readers load done with acquire before they read
    // them.
    std::string path;
    QDateTime modified;
    std::atomic<bool> done{false};
    bool ok = false;
    PayloadLimits limits;
};

FrmWrite::FrmWrite(Workspace& ws, QWidget* parent, ConfigStore* config) : QDialog(parent), ws_(ws), config_(config) {
    SetupDialog(this, QStringLiteral("frmWrite"), QStringLiteral(" Save data to Image..."), 4560, 4155);
    auto* label2 = new QLabel(QStringLiteral("Passphraze"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(TwRect(240, 240, 3015, 255));
    txtKey_ = new QLineEdit(this);
    txtKey_->setObjectName(QStringLiteral("txtKey"));
    txtKey_->setGeometry(TwRect(240, 480, 4095, 300));
    txtKey_->setEchoMode(QLineEdit::Password);
    lblQuality_ = new QLabel(QStringLiteral("Key Quality"), this);
    lblQuality_->setObjectName(QStringLiteral("lblQuality"));
    lblQuality_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblQuality_->setGeometry(TwRect(960, 810, 1200, 255));
    picProgBar_ = new ProgressBox(this);
    picProgBar_->setObjectName(QStringLiteral("picProgBar"));
    picProgBar_->setGeometry(TwRect(2280, 840, 2055, 195));
    // Says before Write is pressed what the check on Write would refuse.
    lblKeyProblem_ = new QLabel(this);
    lblKeyProblem_->setObjectName(QStringLiteral("lblKeyProblem"));
    lblKeyProblem_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblKeyProblem_->setGeometry(TwRect(1440, 1200, 2895, 255));
    // The warning red is applied only to this label's palette.
    QPalette warn = lblKeyProblem_->palette();
    warn.setColor(QPalette::WindowText, QColor(176, 0, 0));
    lblKeyProblem_->setPalette(warn);
    auto* label3 = new QLabel(QStringLiteral("Confirmation"), this);
    label3->setObjectName(QStringLiteral("Label3"));
    label3->setGeometry(TwRect(240, 1200, 3015, 255));
    txtConfirm_ = new QLineEdit(this);
    txtConfirm_->setObjectName(QStringLiteral("txtConfirm"));
    txtConfirm_->setGeometry(TwRect(240, 1440, 4095, 300));
    txtConfirm_->setEchoMode(QLineEdit::Password);
    chkHide_ = new QCheckBox(QStringLiteral("&Hide typing"), this);
    chkHide_->setObjectName(QStringLiteral("chkHide"));
    chkHide_->setGeometry(TwRect(240, 1920, 1620, 285));
    chkHide_->setChecked(true);
    chkStrong_ = new QCheckBox(QStringLiteral("&Strong protection (Quillmark only)"), this);
    chkStrong_->setObjectName(QStringLiteral("chkStrong"));
    chkStrong_->setGeometry(TwRect(240, 2220, 4095, 285));
    chkStrong_->setToolTip(QStringLiteral(
        "Enciphers and authenticates the data, and makes every passphrase guess cost a slow key derivation. "
        "Only Quillmark can read such a picture."));
    // How much the picture hides unseen, against what is to be hidden: a warning, never a refusal.
    lblDetect_ = new QLabel(this);
    lblDetect_->setObjectName(QStringLiteral("lblDetect"));
    lblDetect_->setGeometry(TwRect(240, 2550, 4215, 1020)); // four lines: the warning needs them
    lblDetect_->setWordWrap(true);
    lblDetect_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    measurePoll_ = new QTimer(this);
    // The worker signals nothing; this timer checks done every 50 ms.
    measurePoll_->setInterval(50);
    connect(measurePoll_, &QTimer::timeout, this, [this] {
        // Only the current measurement is checked, because one from an earlier carrier may still
        // be running.
        if (measure_ && measure_->done.load(std::memory_order_acquire)) {
            measurePoll_->stop();
            ShowDetectability();
        }
    });
    cmdSave_ = MakeButton(QStringLiteral("&Write"), QStringLiteral("cmdSave"), this);
    cmdSave_->setGeometry(TwRect(1920, 3660, 1215, 375));
    cmdSave_->setEnabled(false);
    cmdCancel_ = MakeButton(QStringLiteral("&Cancel"), QStringLiteral("cmdCancel"), this);
    cmdCancel_->setGeometry(TwRect(3240, 3660, 1215, 375));
    UiServices::Describe(txtKey_, "Passphrase", "The passphrase that reading will ask for; at least 5 characters.");
    UiServices::Describe(txtConfirm_, "Confirmation", "The passphrase once more.");
    UiServices::Describe(picProgBar_, "Key quality", "How hard the passphrase is to guess");
    UiServices::Describe(chkHide_, nullptr, "Shows the passphrases as stars.");
    UiServices::Describe(chkStrong_, nullptr, "Enciphers the data; only Quillmark can read it.");
    UiServices::Describe(cmdSave_, nullptr, "Hides the text and the file in the carrier image.");
    UiServices::Describe(cmdCancel_, nullptr, "Closes without writing.");
    txtKey_->installEventFilter(this);
    txtConfirm_->installEventFilter(this);
    UseStarPasswordCharacter(txtKey_);
    UseStarPasswordCharacter(txtConfirm_);

    connect(chkHide_, &QCheckBox::toggled, this, [this](bool on) {
        const auto mode = on ? QLineEdit::Password : QLineEdit::Normal;
        txtKey_->setEchoMode(mode);
        txtConfirm_->setEchoMode(mode);
        // Whether the problem names the character depends on hidden typing, so the text is rebuilt
        // on every toggle.
        ShowKeyProblem();
    });
    // The choice decides which low-risk figure the payload is compared against.
    connect(chkStrong_, &QCheckBox::toggled, this, [this] { ShowDetectability(); });
    connect(txtKey_, &QLineEdit::textChanged, this, &FrmWrite::txtKey_Change);
    connect(cmdSave_, &QPushButton::clicked, this, &FrmWrite::cmdSave_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &FrmWrite::reject);
}

void FrmWrite::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    ws_.DialogCancelled = false;
    chkStrong_->setChecked(ws_.StrongProtection);
    // The carrier is measured on every showing; an unchanged file reuses the earlier result.
    MeasureCarrier();
    if (!ws_.Passphrase.empty()) {
        txtKey_->setText(FromUtf8(ws_.Passphrase));
        txtKey_Change(); // also when the text was already the same
        // Filled after txtKey_Change, which clears the confirmation.
        txtConfirm_->setText(FromUtf8(ws_.Passphrase));
        if (cmdSave_->isEnabled())
            cmdSave_->setFocus();
        else
            txtKey_->setFocus();
    } else {
        txtKey_->clear();
        txtKey_Change();
        txtConfirm_->clear();
        txtKey_->setFocus();
    }
}

FrmWrite::~FrmWrite() {
    // Each worker holds only its Measure, never the dialog, but closing still waits here for any
    // decode that is still running.
    for (auto& run : measurers_)
        run.first.join();
}

void FrmWrite::MeasureCarrier() {
    const QFileInfo info(FromUtf8(ws_.CarrierPath));
    const QDateTime modified = info.lastModified();
    // Same path and modification time means the file is taken as unchanged, and the measurement is
    // reused even if it is still running.
    if (measure_ && measure_->path == ws_.CarrierPath && measure_->modified == modified) {
        ShowDetectability();
        if (!measure_->done) measurePoll_->start();
        return;
    }
    auto m = std::make_shared<Measure>();
    m->path = ws_.CarrierPath;
    m->modified = modified;
    // An older worker keeps its own Measure, and its result is no longer shown.
    measure_ = m;
    // Decoding and costing a large photo takes a moment: the dialog is usable meanwhile.
    std::erase_if(measurers_, [](auto& run) {
        if (!run.second->done.load(std::memory_order_acquire)) return false;
        run.first.join();
        return true;
    });
    std::thread thread([m] {
        try {
            QtImageCodec codec;
            CarrierCanvas canvas;
            std::string error;
            if (codec.DecodeImage(m->path, canvas, error)) {
                QFile file(FromUtf8(m->path));
                // If the file cannot be opened, the head is empty and the JPEG test sees no
                // signature.
                const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(3) : QByteArray();
                const bool isJpeg = LooksLikeJpeg(
                    {reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size())});
                m->limits = MeasurePayloadLimits(canvas, isJpeg);
                m->ok = true;
            }
        } catch (...) { // no notice rather than a wrong one
        }
        // done is set on every path, including a failed decode or a throw, so the poll always
        // stops.
        m->done.store(true, std::memory_order_release);
    });
    measurers_.emplace_back(std::move(thread), m);
    ShowDetectability();
    measurePoll_->start();
}

namespace {

QString SizeText(int64_t bytes) {
    if (bytes < 10 * 1024) return QString::number(bytes) + QStringLiteral(" bytes");
    // Below 10240 bytes the count is exact; above that it is rounded to the nearest KB: 10751
    // bytes gives 10 KB and 10752 gives 11 KB.
    return QString::number((bytes + 512) / 1024) + QStringLiteral(" KB");
}

} // namespace

void FrmWrite::ShowDetectability() {
    // From the dialog's palette: the label's own may hold the warning's red in every group.
    QPalette palette = this->palette();
    // Disabled-group text colour greys the measuring notice.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    if (!measure_ || !measure_->done.load(std::memory_order_acquire)) {
        lblDetect_->setPalette(palette);
        lblDetect_->setText(QStringLiteral("Measuring how much this picture hides unseen..."));
        return;
    }
    lblDetect_->setToolTip(QString());
    if (!measure_->ok) {
        // A failed measurement shows nothing.
        lblDetect_->clear();
        return;
    }
    const PayloadLimits& l = measure_->limits;
    if (l.Jpeg != JpegBorn::No) {
        // The label holds four lines: the short form here, the whole of it (info's and the warning's)
        // as the tooltip.
        palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
        lblDetect_->setPalette(palette);
        lblDetect_->setText(
            l.Jpeg == JpegBorn::IsAJpeg
                ? QStringLiteral("A JPEG, even as a bitmap or PNG copy, shows any change to its "
                                 "pixels, whatever the size (low-risk size: 0). Use a picture that never was a JPEG.")
                : QStringLiteral(
                      "This picture was once a JPEG: any change to its pixels can be "
                      "detected, whatever the size (low-risk size: 0). Use a picture that never was a JPEG."));
        lblDetect_->setToolTip(FromUtf8(JpegBornNotice(l.Jpeg)));
        return;
    }
    const bool strong = chkStrong_->isChecked();
    // Example: a PayloadEstimate of 20000 against a PlainLowRisk of 15000, without Strong, shows
    // "About 20 KB to hide" in red.
    const int64_t lowRisk = strong ? l.StrongLowRisk : l.PlainLowRisk;
    const QString limits = QStringLiteral("about ") + SizeText(l.StrongLowRisk) +
                           QStringLiteral(" with Strong protection, ") + SizeText(l.PlainLowRisk) +
                           QStringLiteral(" without");
    const QString payload = QStringLiteral("About ") + SizeText(ws_.PayloadEstimate) + QStringLiteral(" to hide");
    if (ws_.PayloadEstimate > lowRisk) {
        palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
        lblDetect_->setText(payload + QStringLiteral(": more than this picture hides with little risk of detection (") +
                            limits + QStringLiteral(")."));
    } else {
        lblDetect_->setText(payload + QStringLiteral(". This picture hides with little risk of detection ") + limits +
                            QStringLiteral("."));
    }
    // Set after the text, so the red chosen above applies only in the over-limit case.
    lblDetect_->setPalette(palette);
}

void FrmWrite::ShowKeyProblem() {
    const Cp1252Result r = Utf8ToCp1252(Utf8(txtKey_->text()));
    QString problem;
    if (r.bad)
        // Hidden typing is not given away by naming the character.
        problem = chkHide_->isChecked() ? QStringLiteral("A character cannot be used")
                                        : FromUtf8(DescribeCharacter(*r.bad)) + QStringLiteral(" cannot be used");
    lblKeyProblem_->setText(problem);
    // Screen readers hear the problem through the quality bar's description as well.
    picProgBar_->setAccessibleDescription(problem.isEmpty() ? QStringLiteral("How hard the passphrase is to guess")
                                                            : problem + QStringLiteral(" in a passphrase"));
}

void FrmWrite::txtKey_Change() {
    // The bar is reset first, so a passphrase with an unusable character shows an empty bar.
    picProgBar_->Draw(0);
    // A passphrase that Write would refuse for its characters is worth nothing.
    const bool storable = !Utf8ToCp1252(Utf8(txtKey_->text())).bad;
    // The quality is divided by 100 for the bar: a quality of 75 draws 0.75.
    if (storable) picProgBar_->Draw(static_cast<float>(PassphraseQuality(txtKey_->text())) / 100.0f);
    ShowKeyProblem();
    // Any change to the key clears the confirmation, so an old confirmation cannot match a new
    // key.
    txtConfirm_->clear();
    // Counted in code points: four emoji are 8 UTF-16 units but only 4 characters, so Write stays
    // disabled.
    cmdSave_->setEnabled(CharacterCount(txtKey_->text()) >= 5);
}

void FrmWrite::cmdSave_Click() {
    // The checks run in this order: characters, then quality, then the match, and the first
    // failure returns focus to the user.
    if (!CheckPassphraseCharacters(txtKey_)) return;
    if (PassphraseQuality(txtKey_->text()) < kMinimumKeyQuality) {
        UiServices::Message(this, QStringLiteral("Passphrase too short or contains repetitions."), MsgButtons::OK,
                            MsgIcon::Critical);
        return;
    }
    if (txtKey_->text() != txtConfirm_->text()) {
        UiServices::Message(this, QStringLiteral("Passphrase and confirmation do not match."), MsgButtons::OK,
                            MsgIcon::Critical);
        return;
    }
    ws_.Passphrase = Utf8(txtKey_->text());
    ws_.StrongProtection = chkStrong_->isChecked();
    // Remembered as "1" or "0" only when a configuration store was given.
    if (config_) config_->Set(QStringLiteral("StrongProtection"), QString::number(ws_.StrongProtection ? 1 : 0));
    accept();
}

void FrmWrite::reject() {
    ws_.DialogCancelled = true;
    QDialog::reject();
}

bool FrmWrite::eventFilter(QObject* o, QEvent* e) {
    if (o == txtKey_ || o == txtConfirm_) {
        SelectAllOnFocus(o, e);
        if (IsEnter(e)) {
            // Enter moves focus from the key to the confirmation, then to Write if it is enabled.
            // It never presses Write; Enter on the focused button does that.
            if (o == txtKey_)
                txtConfirm_->setFocus();
            else if (cmdSave_->isEnabled())
                cmdSave_->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void FrmWrite::mouseMoveEvent(QMouseEvent* e) {
    // Feeds the entropy pool in twips, as FrmRead does.
    AddMouseEntropy(static_cast<float>(Twips(e->position().x())), static_cast<float>(Twips(e->position().y())));
    QDialog::mouseMoveEvent(e);
}

} // namespace quillmark
