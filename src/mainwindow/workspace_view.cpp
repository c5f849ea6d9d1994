/*
 * Builds and drives the main window's panels: the text box, the attached-file field, the status
 * line, the black carrier preview and the carrier information panel with its progress row.
 * MainTextEdit keeps every way text enters the box (typing, input methods, pasting, dropping,
 * replacing the whole text) within kMaxTextLength as stored, with line breaks counted twice, and
 * refuses NUL characters. WorkspaceView reads and writes the shared Workspace (carrier path and
 * size, attached path, Busy, TextChanged) and calls updateCommands_ after each change the window's
 * commands depend on. Layout runs in twips through quillmark::LayoutMainWindow into layout_, and
 * ApplyLayout turns it into pixels. One event filter feeds mouse moves to the entropy pool, sends
 * panel focus on to the text box, opens the attached file and takes file drops.
 */
#include "mainwindow/workspace_view.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProcess>
#include <QStyle>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QUrl>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hiding/operations.h"
#include "morva/entropy.h"
#include "platform/image_qt.h"
#include "platform/progress_box.h"
#include "platform/qt_text.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "posix/carrier_file.h"
#include "posix/files.h"
#include "workspace/paths.h"
#include "workspace/text_format.h"

namespace quillmark {

const QString kCarrierPrompt = QStringLiteral("Drag and drop carrier image into the black field...");
const QString kFilePrompt = QStringLiteral("Drag and drop file to this field...");

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The first local file of a drag, or "" when the data holds no file list.
QString FirstDroppedFile(const QMimeData* data) {
    // A drag without a URL list, or whose first URL is not a local file, gives the empty string,
    // which callers treat as "no file"; later URLs are never looked at.
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return {};
    return urls.first().toLocalFile();
}

QFrame* Panel(QWidget* parent, const QString& name) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    return f;
}

QLabel* Label(QWidget* parent, const QString& name, const QString& text = {}) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The main text box

MainTextEdit::MainTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

QString MainTextEdit::Text() const {
    // The document may hold Unicode paragraph and line separators; both become '\n' so that the
    // length count and the hiding see one kind of break.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

int MainTextEdit::StoredLength(const QString& text) {
    // Each '\n' and each U+2029 adds one more to the plain length, so a break costs two: "ab\ncd"
    // has size 5 and a stored length of 6.
    return static_cast<int>(text.size() + text.count(QLatin1Char('\n')) + text.count(QChar(0x2029)));
}

// The start of text that takes at most room characters, line breaks counted twice.
static QString PrefixWithin(const QString& text, int room) {
    // Walks the text one character at a time and stops at the first one that no longer fits. With
    // room 2, "a\nb" gives "a": 'a' costs 1 and leaves 1, and '\n' costs 2, so the loop ends
    // there. A break is never split, so the result may use one less than room.
    QString out;
    for (QChar c : text) {
        const int cost = (c == QLatin1Char('\n')) ? 2 : 1;
        if (cost > room) break;
        room -= cost;
        out += c;
    }
    return out;
}

QString MainTextEdit::Fitting(const QString& text) const {
    const QString selected = textCursor().selection().toPlainText();
    // The selection is about to be replaced, so its stored length is given back before the room is
    // measured. If the box is 10 below the limit and 3 characters are selected, up to 13 may go
    // in.
    return PrefixWithin(text, kMaxTextLength - (StoredLength() - StoredLength(selected)));
}

void MainTextEdit::ReportLeftOut(qsizetype leftOut) {
    QString text = QStringLiteral("Maximum lenght of text is reached.");
    // The count is added only when more than one character was dropped, so a single refused
    // keystroke gets the short message alone.
    if (leftOut > 1)
        text += QStringLiteral("\r\n\r\n") + Number(static_cast<double>(leftOut)) +
                QStringLiteral(" characters did not fit and were left out.");
    UiServices::Message(this, text, MsgButtons::OK, MsgIcon::Exclamation);
}

void MainTextEdit::SetTextWithinLimit(const QString& text) {
    // One edit of the document, not setPlainText (which forgets the undo history): Undo brings back
    // the text the replacement took away.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    // The new text is cut to the whole limit, not by Fitting, because the removal below frees the
    // entire box.
    const QString fits = PrefixWithin(text, kMaxTextLength);
    all.beginEditBlock();
    all.removeSelectedText();
    all.insertText(fits);
    all.endEditBlock();
    // Puts the caret at the start after the replacement, so the view does not stay where the
    // inserted text ended.
    moveCursor(QTextCursor::Start);
    if (fits.size() < text.size()) ReportLeftOut(text.size() - fits.size());
}

void MainTextEdit::keyPressEvent(QKeyEvent* e) {
    // Tab is typed into the text; Ctrl+Tab and Ctrl+Shift+Tab are the way out by keyboard.
    if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && (e->modifiers() & Qt::ControlModifier)) {
        const bool back = e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier);
        // Calls QWidget's version on purpose, skipping QPlainTextEdit's, which keeps the focus in
        // an editable box; the argument is true for forward and false for back.
        QWidget::focusNextPrevChild(!back); // the text box's own version keeps the focus while editable
        return;
    }
    // The window's key rule goes first; when it returns true the key is taken and the text box
    // never sees it.
    if (keyRule && keyRule(e)) return;
    QString typed = e->text();
    // Enter and Return are checked as "\n" so that the line break they insert is weighed at its
    // stored cost of two.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) typed = QStringLiteral("\n");
    // Only printable characters typed without Ctrl count as insertions; keys such as Backspace or
    // Ctrl+C pass through unweighed.
    const bool inserts = !typed.isEmpty() && typed.at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier);
    // Fitting gives less than the typed string only when the box lacks room, and then the key is
    // swallowed and reported instead of reaching the editor.
    if ((inserts || typed == QLatin1String("\n")) && Fitting(typed) != typed) { // the box is full
        ReportLeftOut(typed.size());
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void MainTextEdit::keyReleaseEvent(QKeyEvent* e) {
    QPlainTextEdit::keyReleaseEvent(e);
    // Runs after the base class has moved the caret or selection, so the window sees the new state
    // when it updates its commands.
    if (keyOrMouseUp) keyOrMouseUp();
}

void MainTextEdit::mouseReleaseEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseReleaseEvent(e);
    if (keyOrMouseUp) keyOrMouseUp();
}

bool MainTextEdit::RefusedForNul(const QString& text) {
    // Only a text holding at least one NUL character is refused, and then nothing at all is
    // inserted, not even the part before it.
    if (!text.contains(QChar(0))) return false;
    // The hidden record separates its parts with NUL: a text holding one would come back cut, or as a
    // file the user never attached.
    UiServices::Message(this,
                        QStringLiteral("The text contains a NUL character (code 0), which cannot be hidden.") +
                            QStringLiteral("\r\n\r\nNothing was inserted."),
                        MsgButtons::OK, MsgIcon::Exclamation);
    return true;
}

bool MainTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    // Data carrying URLs is turned away here, so a file dragged over the text box is neither
    // pasted as text nor taken as text.
    return source && !source->hasUrls() && QPlainTextEdit::canInsertFromMimeData(source);
}

void MainTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText() || source->hasUrls()) return; // a dropped file is not text
    // CR LF pairs become single '\n' before the count, so each pasted line break is weighed once
    // at cost two and not as two characters.
    const QString text = source->text().replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (RefusedForNul(text)) return;
    const QString fits = Fitting(text);
    // An empty fit means the box is already full, and the report below still runs for the whole
    // text that was left out.
    if (!fits.isEmpty()) insertPlainText(fits);
    if (fits.size() < text.size()) ReportLeftOut(text.size() - fits.size());
}

void MainTextEdit::inputMethodEvent(QInputMethodEvent* e) {
    // A commit string holding NUL is emptied, and the event still reaches the base class so the
    // input method's preedit state is handled.
    if (RefusedForNul(e->commitString())) e->setCommitString(QString());
    const QString committed = e->commitString();
    const QString fits = Fitting(committed);
    // The commit string is cut to what fits; the base class then inserts only that part, and the
    // rest is reported after the insert.
    if (fits.size() < committed.size()) e->setCommitString(fits);
    QPlainTextEdit::inputMethodEvent(e);
    if (fits.size() < committed.size()) ReportLeftOut(committed.size() - fits.size());
}

QString ProgramsFolder() {
    // Gives the first of the listed folders that exists, as the starting folder of the program
    // chooser; the empty string when none does.
    for (const QString& dir : {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/bin")})
        if (QFileInfo(dir).isDir()) return dir;
    return QString();
}

bool AcceptsCarrierDrop(const QString& firstPath) {
    const qsizetype dot = firstPath.lastIndexOf(QLatin1Char('.'));
    // With no dot, or a dot only in a folder name such as "/home/a.b/pic", there is no extension
    // and the drop is refused.
    if (dot < 0 || firstPath.indexOf(QLatin1Char('/'), dot) >= 0) return false;
    // Compared in lower case, so "/x/Photo.JPG" gives "jpg" and is accepted.
    const QString extension = firstPath.mid(dot + 1).toLower();
    for (const char* known : {"bmp", "png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff"})
        if (extension == QLatin1String(known)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Construction

WorkspaceView::WorkspaceView(Workspace& ws, FileSystem& files, QMainWindow* window,
                             std::function<void()> updateCommands)
    : QWidget(window), ws_(ws), files_(files), window_(window), updateCommands_(std::move(updateCommands)) {
    setObjectName(QStringLiteral("client"));
    CreatePanels();
    // Made after the panels, so that it lies above them.
    CreateToolbar();
    // The entropy source reports its fill text through this hook; it captures this, so the
    // destructor clears it again.
    Entropy().OnRndText = [this](const std::string& t) { lblRND_->setText(Q(t)); };
    // Polled every 100 ms after a cancel whose interrupted step still runs aside: once none runs,
    // the status turns to "Cancelled". ShowStatus stops it, so a later status is never
    // overwritten.
    abandonedWatch_.setInterval(100);
    connect(&abandonedWatch_, &QTimer::timeout, this, [this] {
        if (UiServices::AsideRunning() == 0) ShowStatus(QStringLiteral("Cancelled"));
    });
}

WorkspaceView::~WorkspaceView() {
    Entropy().OnRndText = nullptr;
}

void WorkspaceView::CreatePanels() {
    txtMain_ = new MainTextEdit(this);
    txtMain_->setObjectName(QStringLiteral("txtMain"));
    // No wrapping: each line of the text stays one line on screen, and long lines scroll sideways.
    txtMain_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Courier New"), 9);
    mono.setStyleHint(QFont::TypeWriter);
    txtMain_->setFont(mono);
    QPalette pal = txtMain_->palette();
    pal.setColor(QPalette::Text, QColor(64, 64, 64));
    pal.setColor(QPalette::Base, Qt::white);
    txtMain_->setPalette(pal);
    txtMain_->viewport()->setMouseTracking(true);
    // The viewport, not the text box, receives mouse moves, so the filter sits there to gather
    // entropy.
    txtMain_->viewport()->installEventFilter(this);
    txtMain_->keyOrMouseUp = [this] { updateCommands_(); };
    connect(txtMain_, &QPlainTextEdit::textChanged, this, &WorkspaceView::TextChangedHandler);
    connect(txtMain_, &QPlainTextEdit::selectionChanged, this, [this] {
        // While a run is busy the commands stay disabled, so selection changes from the run itself
        // do not switch them back on.
        if (!ws_.Busy) updateCommands_();
    });

    picFileContainer_ = Panel(this, QStringLiteral("picFileContainer"));
    picFileContainer_->setFrameShape(QFrame::StyledPanel);
    imgIcon_ = Label(picFileContainer_, QStringLiteral("imgIcon"));
    // TwRect takes twips, as the rest of the layout does.
    imgIcon_->setGeometry(TwRect(120, 120, 480, 585));
    imgIcon_->setAlignment(Qt::AlignCenter);
    imgIcon_->setToolTip(QStringLiteral(" Click Icon to Open or Start this file "));
    // The filter turns a mouse release or Enter and Space on the icon into opening the attached
    // file.
    imgIcon_->installEventFilter(this);
    // The keyboard's way to the attached file: Enter or Space opens it as a click does.
    imgIcon_->setFocusPolicy(Qt::StrongFocus);
    imgIcon_->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px dotted palette(highlight); }"));
    lblFile_ = Label(picFileContainer_, QStringLiteral("lblFile"), kFilePrompt);
    lblFileInfo_ = Label(picFileContainer_, QStringLiteral("lblFileInfo"));

    picStatus_ = Panel(this, QStringLiteral("picStatus"));
    lblBytes_ = Label(picStatus_, QStringLiteral("lblBytes"), QStringLiteral("0 Bytes Text"));
    lblRND_ = Label(picStatus_, QStringLiteral("lblRND"));
    lblRND_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblRND_->setToolTip(QStringLiteral("The random pool: bytes gathered from your mouse movements over the window, "
                                       "mixed into the random salt of every hide. Moving the mouse fills it."));
    lblStatus_ = Label(picStatus_, QStringLiteral("lblStatus"));
    // Plain text, so a status made from a file name is never read as markup.
    lblStatus_->setTextFormat(Qt::PlainText);

    picPreview_ = Panel(this, QStringLiteral("picPreview"));
    picPreview_->setAutoFillBackground(true);
    QPalette black = picPreview_->palette();
    black.setColor(QPalette::Window, Qt::black);
    picPreview_->setPalette(black);
    imgPreview_ = Label(picPreview_, QStringLiteral("imgPreview"));
    // The label is stretched to the geometry LoadCarrierImage computes, which already keeps the
    // picture's proportions.
    imgPreview_->setScaledContents(true);
    // Stays hidden until a carrier loads, so the empty black box shows.
    imgPreview_->hide();
    imgPreview_->setMouseTracking(true);
    imgPreview_->installEventFilter(this);

    picInfo_ = Panel(this, QStringLiteral("picInfo"));
    picInfo_->setFrameShape(QFrame::StyledPanel);
    lblImageFile_ = Label(picInfo_, QStringLiteral("lblImageFile"), kCarrierPrompt);
    lblImageInfo_ = Label(picInfo_, QStringLiteral("lblImageInfo"));
    lblProgress_ = Label(picInfo_, QStringLiteral("lblProgress"));
    // The panel is disabled while a run goes on, and so would grey the caption of that very run: it
    // keeps the palette's ordinary text colour.
    QPalette caption = lblProgress_->palette();
    // The disabled text colour is set to the active one, so only this caption keeps its normal
    // colour while EnterBusy disables the panel.
    caption.setColor(QPalette::Disabled, QPalette::WindowText, caption.color(QPalette::Active, QPalette::WindowText));
    lblProgress_->setPalette(caption);
    picProgBar_ = new ProgressBox(picInfo_);
    picProgBar_->setObjectName(QStringLiteral("picProgBar"));
    picProgBar_->hide();

    // Mouse moves over these two panels also feed the entropy pool through the filter.
    for (QWidget* w : {static_cast<QWidget*>(picFileContainer_), static_cast<QWidget*>(picInfo_)}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    for (QWidget* w : {static_cast<QWidget*>(picInfo_), static_cast<QWidget*>(picFileContainer_),
                       static_cast<QWidget*>(picPreview_), static_cast<QWidget*>(picStatus_)}) {
        // Click focus only, so tabbing skips the panels; when one does get focus, the filter hands
        // it to the text box.
        w->setFocusPolicy(Qt::ClickFocus);
        w->installEventFilter(this);
    }
    // Only these two panels take drops; the filter's HandleDrag decides which files each one
    // accepts.
    picFileContainer_->setAcceptDrops(true);
    picPreview_->setAcceptDrops(true);
    picPreview_->installEventFilter(this);
    DescribeForScreenReaders();
}

// Names and descriptions for screen readers; labels (no name here) and buttons are read by their text.
void WorkspaceView::DescribeForScreenReaders() {
    // Each entry gives a widget, an optional accessible name and a description; a null name leaves
    // the name to the label's text.
    const struct {
        QWidget* widget;
        const char* name;
        const char* description;
    } described[] = {
        {txtMain_, "Text", "The text to hide, at most 32,000 characters. Ctrl+Tab leaves the text."},
        {picFileContainer_, "Attached file", "The file hidden with the text; drop a file here to attach it."},
        {imgIcon_, "Open attached file", "Press Enter or Space to open or start the attached file."},
        {lblFile_, nullptr, "The path of the attached file."},
        {lblFileInfo_, nullptr, "The size of the attached file."},
        {picStatus_, "Status", "The length of the text and the filling of the random pool."},
        {lblBytes_, nullptr, "The length of the text as it will be stored."},
        {lblRND_, nullptr,
         "The random pool, in percent of full: bytes gathered from mouse movements over the window, mixed into the "
         "random salt of every hide."},
        {lblStatus_, nullptr, "What the last run did, or how to cancel the running one."},
        {picPreview_, "Carrier image preview", "Drop a carrier image here to select it."},
        {imgPreview_, "Carrier image", "A small picture of the carrier image."},
        {picInfo_, "Carrier image information", "The carrier image's file, size and the progress of a run."},
        {lblImageFile_, nullptr, "The path of the carrier image."},
        {lblImageInfo_, nullptr, "The carrier image's size and how much it can hold."},
        {lblProgress_, nullptr, "What the running operation does."},
        {picProgBar_, "Progress", "How far the running operation is."},
    };
    for (const auto& d : described) {
        // Set only when a name is given, so labels keep being read by their own text.
        if (d.name) d.widget->setAccessibleName(QString::fromLatin1(d.name));
        d.widget->setAccessibleDescription(QString::fromLatin1(d.description));
    }
}

void WorkspaceView::CreateToolbar() {
    Toolbar1_ = new QToolBar(this);
    Toolbar1_->setObjectName(QStringLiteral("Toolbar1"));
    // Fixed in place: ApplyLayout puts it at the top of the client area at its size hint's height.
    Toolbar1_->setMovable(false);
    Toolbar1_->setIconSize(QSize(20, 20));
    Toolbar1_->setMouseTracking(true);
    // The toolbar and its buttons take part in mouse entropy; TrackMouse does the same for widgets
    // added to it later.
    Toolbar1_->installEventFilter(this);
    UiServices::Describe(Toolbar1_, "Toolbar", "Buttons for the main commands.");
}

void WorkspaceView::TrackMouse(QWidget* w) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------------------
// Showing the workspace

void WorkspaceView::ClearCarrierDisplay() {
    // Clears the Workspace's carrier fields as well as the display, so the commands see no carrier
    // after updateCommands_.
    ws_.CarrierPath.clear();
    ws_.CarrierWidth = ws_.CarrierHeight = 0;
    ws_.CarrierReadOnly = false;
    imgPreview_->clear();
    imgPreview_->hide();
    lblImageFile_->setText(kCarrierPrompt);
    lblImageInfo_->clear();
    updateCommands_();
}

void WorkspaceView::LoadCarrierImage() {
    // An empty path means no carrier, and the display is reset instead of loading.
    if (ws_.CarrierPath.empty()) {
        ClearCarrierDisplay();
        return;
    }
    const QString path = Q(ws_.CarrierPath);
    // The wait cursor is restored before any message box, so the message is never shown under it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QImage image;
    std::string error;
    const bool ok = QtImageCodec::ReadImage(ws_.CarrierPath, image, error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        UiServices::Message(
            window_, QStringLiteral("Failed loading ") + Q(GetFileName(ws_.CarrierPath)) + kCrLf + kCrLf + Q(error),
            MsgButtons::OK, MsgIcon::Critical);
        // A failed load also forgets the path, so the window never keeps a carrier it could not
        // read.
        ClearCarrierDisplay();
        return;
    }
    ws_.CarrierWidth = static_cast<float>(image.width());
    ws_.CarrierHeight = static_cast<float>(image.height());
    // Three bytes per pixel, in Kb: a 1000 by 800 image gives 3 × 800000 / 1024 = 2343.75 Kb,
    // which is above 1024, so the bitmap notice is shown.
    const double bitmapKb = 3.0 * ws_.CarrierWidth * ws_.CarrierHeight / 1024.0;
    // The hide's own rule; a twin as PNG has no size to announce beforehand.
    CarrierFile file;
    std::string ignored;
    // A carrier that cannot be opened counts as not in place, so it gets the conversion notice
    // too.
    const bool inPlace = file.Open(ws_.CarrierPath, ignored) && CarriedInPlace(ws_.CarrierPath, file);
    if (!inPlace && ws_.SaveAsPng) {
        UiServices::Message(window_, QStringLiteral("Quillmark will save this image as PNG (png)."), MsgButtons::OK,
                            MsgIcon::Information);
    } else if (!inPlace && bitmapKb > 1024) {
        UiServices::Message(window_,
                            QStringLiteral("Quillmark will save this image as bitmap (bmp).") + Q(ws_.DoubleCrLf) +
                                QStringLiteral("The new file size will be ") + Number(bitmapKb) +
                                QStringLiteral(" Kb."),
                            MsgButtons::OK, MsgIcon::Information);
    }

    // Fit the picture into the black box, keeping its proportions.
    imgPreview_->hide();
    // The box is filled in one direction: a picture wide enough that boxW / aspect fits in boxH
    // takes the full width and is centred in height, otherwise it takes the full height and is
    // centred in width. The centring subtracts 75 twips from the spare room before halving it.
    const float aspect = ws_.CarrierWidth / ws_.CarrierHeight;
    const float boxW = kPicPreviewWidth, boxH = kPicPreviewHeight;
    float w, h, left, top;
    if (std::floor(boxW / aspect) <= boxH) {
        w = boxW;
        h = std::floor(boxW / aspect);
        top = (boxH - h - 75) / 2;
        left = 0;
    } else {
        h = boxH;
        w = std::floor(aspect * boxH);
        left = (boxW - w - 75) / 2;
        top = 0;
    }
    // Widths and heights of at least one pixel, so a very thin picture still gets a label it can
    // show in.
    imgPreview_->setGeometry(Px(left), Px(top), std::max(1, Px(w)), std::max(1, Px(h)));
    const qreal dpr = window_->devicePixelRatioF();
    // Scaled to device pixels and marked with the ratio, so the preview stays sharp on screens
    // with a scaling above one.
    QPixmap pixmap =
        QPixmap::fromImage(image.scaled(QSize(Px(w), Px(h)) * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    imgPreview_->setPixmap(pixmap);
    imgPreview_->show();

    // The path is shortened to the label's width in twips, the unit quillmark::ShortenPath
    // measures in.
    lblImageFile_->setText(ShortenPath(path, static_cast<int>(std::lround(Twips(lblImageFile_->width())))));
    const QFileInfo info(path);
    QString line = Number(static_cast<double>(info.size()) / 1024.0) + QStringLiteral(" Kb");
    // One rule for the window and the operations: see FileSystem::CarrierReadOnlyReason.
    if (!files_.CarrierReadOnlyReason(S(path)).empty()) {
        line += QStringLiteral(" (Read-Only)");
        ws_.CarrierReadOnly = true;
    } else {
        ws_.CarrierReadOnly = false;
        if (!inPlace && ws_.SaveAsPng)
            line += QStringLiteral(", converted to PNG when written");
        else if (!inPlace)
            line = Number(bitmapKb) + QStringLiteral(" Kb when converted to bitmap");
    }
    lblImageInfo_->setText(line);
    updateCommands_();
}

QString WorkspaceView::ShortenPath(const QString& path, int widthTwips) const {
    const QFontMetrics fm = window_->fontMetrics();
    return Q(quillmark::ShortenPath(S(path), widthTwips, [&](const std::string& t) {
        // Each candidate string is measured with the window's font and turned into twips, so the
        // shared shortening works in the layout's unit.
        return static_cast<int>(std::lround(Twips(fm.horizontalAdvance(Q(t)))));
    }));
}

void WorkspaceView::ShowAttachedFile() {
    // With no file attached the field goes back to its prompt, and the icon loses its picture and
    // its hand cursor.
    if (ws_.AttachedPath.empty()) {
        lblFile_->setText(kFilePrompt);
        lblFileInfo_->clear();
        imgIcon_->clear();
        imgIcon_->unsetCursor();
        return;
    }
    const QString path = Q(ws_.AttachedPath);
    lblFile_->setText(ShortenPath(path, static_cast<int>(std::lround(Twips(lblFile_->width())))));
    const QFileInfo info(path);
    // The size line is written only when the file exists; otherwise the previous size line is left
    // as it was.
    if (info.exists()) lblFileInfo_->setText(Number(static_cast<double>(info.size())) + QStringLiteral(" Bytes"));
    imgIcon_->setCursor(Qt::PointingHandCursor);
    if (!path.trimmed().isEmpty()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
        // The theme's icon for the file's MIME type, then its generic icon, then the style's file
        // or folder icon, always drawn at 32 by 32.
        QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
        if (icon.isNull())
            icon = window_->style()->standardIcon(info.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
        imgIcon_->setPixmap(icon.pixmap(32, 32));
        // Commands are updated only in this branch; a path of spaces alone clears the icon without
        // an update.
        updateCommands_();
    } else {
        imgIcon_->clear();
    }
}

void WorkspaceView::OpenAttachedFile(const QString& path) {
    // Nothing happens for an empty path or a file that no longer exists.
    if (path.isEmpty() || !FileExists(S(path))) return;
    // Tests never start the desktop's programs.
    if (!UiServices::Scripted()) {
        // Is any program associated with the file's type? xdg-open would otherwise fail silently.
        const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime});
        bool associated = true;
        // If xdg-mime cannot run, crashes or takes more than three seconds, associated stays true
        // and the desktop is simply asked to open the file.
        if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit)
            associated = !query.readAllStandardOutput().trimmed().isEmpty();
        // When the desktop opener fails, the code falls through to the program chooser below.
        if (associated && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    }
    // No program for this type: let the user choose one, among the installed programs; the path goes to
    // it as one argument.
    const QString program =
        UiServices::OpenFile(window_, QStringLiteral("Open \"%1\" with...").arg(QFileInfo(path).fileName()),
                             QStringLiteral("Programs (*)|*"), ProgramsFolder());
    if (program.isEmpty()) return;
    // A folder or a file without execute permission is refused before any start is tried.
    if (!QFileInfo(program).isExecutable() || QFileInfo(program).isDir()) {
        UiServices::Message(window_, QStringLiteral("Can 't open or run this file."), MsgButtons::OK,
                            MsgIcon::Information);
        return;
    }
    StartChosenProgram(program, path);
}

void WorkspaceView::StartChosenProgram(const QString& program, const QString& path) {
    QByteArray programBytes = QFile::encodeName(program);
    QByteArray pathBytes = QFile::encodeName(path);
    // argv holds the program and the file's path, the path as a single argument, and ends with the
    // null pointer posix_spawn requires.
    char* argv[] = {programBytes.data(), pathBytes.data(), nullptr};
    // The program gets the signals as a fresh process has them, in a session of its own: it outlives
    // the window, and Ctrl+C in the window's terminal is not meant for it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and default handling for every signal, so the child does not inherit what this
    // process blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn gives the error number as its result instead of setting errno, which is why
    // strerror takes failed.
    const int failed = posix_spawn(&pid, programBytes.constData(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    const QString name = QFileInfo(program).fileName();
    if (failed) {
        UiServices::Message(window_,
                            QStringLiteral("Can 't open or run this file.") + kCrLf + kCrLf + name +
                                QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(failed)),
                            MsgButtons::OK, MsgIcon::Information);
        return;
    }
    // A program that cannot open the file usually says so by ending with an error, often at once:
    // watched closely for a few seconds, then now and then, until it ends and is reaped.
    auto* watch = new QTimer(this);
    watch->setInterval(100);
    // Shared so the lambda's copies all see one clock, started when the program was launched.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    const QString file = QFileInfo(path).fileName();
    connect(watch, &QTimer::timeout, this, [this, watch, since, pid, name, file] {
        int status = 0;
        // WNOHANG keeps the poll from blocking; 0 means still running. Reaping here keeps the
        // ended child from staying a zombie.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) {
            // After five seconds the check slows from every 100 ms to every 2 s.
            if (since->elapsed() > 5000) watch->setInterval(2000);
            return;
        }
        watch->stop();
        watch->deleteLater();
        // A result other than the child's pid (an error from waitpid) stops the watch without a
        // message.
        if (ended != pid) return;
        QString how;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            how = QStringLiteral("it ended with exit status ") + QString::number(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            how = QStringLiteral("it was stopped by signal ") + QString::number(WTERMSIG(status));
        // A normal exit with status 0 counts as success, and nothing is shown.
        if (how.isEmpty()) return;
        UiServices::Message(window_,
                            QStringLiteral("\"") + name + QStringLiteral("\" could not open \"") + file +
                                QStringLiteral("\": ") + how + QLatin1Char('.'),
                            MsgButtons::OK, MsgIcon::Exclamation);
    });
    watch->start();
}

double WorkspaceView::OuterHeightTwips() const {
    // Title bar and borders as the original frame had them (390 twips), whatever the window manager
    // draws, so the bottom margin is the same on every desktop.
    return Twips(window_->height()) + kFrameHeight;
}

void WorkspaceView::LayoutMainWindow() {
    WindowMetrics m;
    // Every size passed to the shared layout is in twips; ApplyLayout converts back with Px.
    m.innerWidth = static_cast<float>(Twips(this->width()));
    m.innerHeight = static_cast<float>(Twips(this->height()));
    m.outerHeight = static_cast<float>(OuterHeightTwips());
    m.toolbarHeight = static_cast<float>(Twips(Toolbar1_->sizeHint().height()));
    m.minimized = window_->isMinimized();
    // True means the layout changed the widths, so the path labels are shortened again to their
    // new widths.
    const bool horizontal = quillmark::LayoutMainWindow(m, layout_);
    ApplyLayout();
    if (horizontal) {
        if (!ws_.CarrierPath.empty())
            lblImageFile_->setText(
                ShortenPath(Q(ws_.CarrierPath), static_cast<int>(std::lround(layout_.lblImageFileWidth))));
        if (!ws_.AttachedPath.empty())
            lblFile_->setText(ShortenPath(Q(ws_.AttachedPath), static_cast<int>(std::lround(layout_.lblFileWidth))));
    }
}

int WorkspaceView::LineHeight(const QLabel* label) {
    const QFontMetrics fm(label->font());
    // Capitals with accents may reach above the font's ascent in some fonts.
    const QRect accented = fm.boundingRect(QStringLiteral("\u00dc\u00c5\u00c9\u00d1gjpq"));
    // Two pixels of room above the larger of the font's own height and the bounding box of the
    // sample; the label code always gets at least this much.
    return std::max(fm.ascent() + fm.descent(), accented.height()) + 2;
}

// Places the panels from the layout; labels are at least one line of their font high.
void WorkspaceView::ApplyLayout() {
    const MainLayout& l = layout_;
    const int tbh = Toolbar1_->sizeHint().height();
    Toolbar1_->setGeometry(0, 0, this->width(), tbh);
    // With a toolbar taller than the design's, the text box would reach under the file field and hide
    // its own horizontal scroll bar there: it ends where the file field begins.
    const int textTop = Px(l.txtMainTop);
    // Clamped to at least zero, and never past the top of the file field.
    const int textHeight = std::max(0, std::min(Px(l.txtMainHeight), Px(l.picFileContainerTop) - textTop));
    txtMain_->setGeometry(0, textTop, Px(l.txtMainWidth), textHeight);
    picFileContainer_->setGeometry(0, Px(l.picFileContainerTop), Px(l.picFileContainerWidth),
                                   Px(kPicFileContainerHeight));
    // At least 195 twips, or taller when the font needs it; the info line sits 2 pixels below the
    // path line.
    const int fileRow = std::max(Px(195), LineHeight(lblFile_));
    lblFile_->setGeometry(Px(960), Px(120), Px(l.lblFileWidth), fileRow);
    lblFileInfo_->setGeometry(Px(960), Px(120) + fileRow + 2, Px(l.lblFileWidth), fileRow);
    picStatus_->setGeometry(0, Px(l.picStatusTop), Px(l.picStatusWidth), Px(kPicStatusHeight));
    lblBytes_->setGeometry(Px(120), 0, Px(1695), Px(kPicStatusHeight));
    // The status label is placed after both of its neighbours, since PlaceStatus measures the room
    // between them.
    lblRND_->setGeometry(Px(l.lblRNDLeft), 0, Px(kLblRNDWidth), Px(kPicStatusHeight));
    PlaceStatus();
    picPreview_->setGeometry(0, Px(l.picPreviewTop), Px(kPicPreviewWidth), Px(kPicPreviewHeight));
    // Three lines in the info panel: the carrier's path, its details, and the running operation's
    // caption with the bar beside it. The lines are as high as the font needs; the margins give way
    // first, and the panel grows only for a font too large for it, never past the client's bottom.
    const int row = std::max(Px(200), LineHeight(lblImageFile_));
    const int lines = 3 * row + 2 * 2;
    const int frame = picInfo_->frameWidth();
    int height = Px(kPicInfoHeight);
    int margin = Px(120);
    // Margins shrink before the panel grows. With a 60-pixel panel, rows of 18 (lines = 58) and
    // 8-pixel margins, 16 + 58 exceeds 60, so margin becomes max(frame + 1, 1); with a 1-pixel
    // frame that is 2, and the height becomes max(60, 62) = 62.
    if (2 * margin + lines > height) margin = std::max(frame + 1, (height - lines) / 2);
    height = std::max(height, 2 * margin + lines);
    // Moved up if needed so the grown panel ends at the client's bottom, never above the client's
    // top.
    const int top = std::max(0, std::min(Px(l.picInfoTop), this->height() - height));
    picInfo_->setGeometry(Px(1560), top, Px(l.picInfoWidth), height);
    lblImageFile_->setGeometry(Px(120), margin, Px(l.lblImageFileWidth), row);
    lblImageInfo_->setGeometry(Px(120), margin + row + 2, Px(l.lblImageFileWidth), row);
    // Kept for PlaceProgressRow, which StartProgress and EndProgress call later without a new
    // layout.
    infoRow_ = row;
    PlaceProgressRow();
}

void WorkspaceView::PlaceProgressRow() {
    const int row = infoRow_;
    // One pixel past the details line's bottom edge plus the same 2-pixel gap used between the
    // other rows.
    const int top = lblImageInfo_->geometry().bottom() + 1 + 2;
    const int left = lblImageFile_->x();
    const int width = lblImageFile_->width();
    const QString caption = lblProgress_->text();
    const int captionWidth =
        caption.isEmpty() ? 0 : std::min(width / 2, lblProgress_->fontMetrics().horizontalAdvance(caption) + 4);
    lblProgress_->setGeometry(left, top, captionWidth, row);
    const int gap = captionWidth > 0 ? Px(120) : 0;
    // Four pixels below the row's height, but at most 195 twips and at least 4 pixels: an 18-pixel
    // row gives a bar of 14 pixels, or less if 195 twips is smaller.
    const int barHeight = std::max(4, std::min(row - 4, Px(195)));
    picProgBar_->setGeometry(left + captionWidth + gap, top + (row - barHeight) / 2,
                             std::max(1, std::min(Px(3000), width - captionWidth - gap)), barHeight);
}

void WorkspaceView::PlaceStatus() {
    // The status fills the space between the byte count and the random pool, 120 twips from each.
    const int left = lblBytes_->geometry().right() + 1 + Px(120);
    const int width = std::max(0, lblRND_->x() - Px(120) - left);
    lblStatus_->setGeometry(left, 0, width, picStatus_->height());
    // The full status_ is kept and elided again on each placement, so a wider window shows more of
    // it; the tooltip always shows all of it.
    lblStatus_->setText(lblStatus_->fontMetrics().elidedText(status_, Qt::ElideMiddle, width));
    lblStatus_->setToolTip(status_);
}

void WorkspaceView::ShowStatus(const QString& text) {
    // Any new status ends the watch started by ShowCancelled, so it cannot overwrite this text
    // later.
    abandonedWatch_.stop();
    status_ = text;
    PlaceStatus();
}

void WorkspaceView::ShowCancelled() {
    EndProgress();
    // When no step still runs aside, the cancel is done and is reported at once; otherwise the
    // watch reports it when that step ends.
    if (UiServices::AsideRunning() == 0) {
        ShowStatus(QStringLiteral("Cancelled"));
        return;
    }
    ShowStatus(QStringLiteral("Cancelled; the interrupted step is still ending"));
    abandonedWatch_.start();
}

int WorkspaceView::TextBoxHeightAt(int clientHeight) const {
    // Runs the layout for a client height that is not the current one, in a local MainLayout, so
    // layout_ and the widgets stay as they are; the outer height adds the menu bar and the fixed
    // frame.
    const int chrome = window_->menuBar()->sizeHint().height();
    WindowMetrics m;
    m.innerWidth = static_cast<float>(Twips(this->width()));
    m.innerHeight = static_cast<float>(Twips(clientHeight));
    m.outerHeight = static_cast<float>(Twips(clientHeight + chrome) + kFrameHeight);
    m.toolbarHeight = static_cast<float>(Twips(Toolbar1_->sizeHint().height()));
    MainLayout l;
    quillmark::LayoutMainWindow(m, l);
    // The same clamp ApplyLayout uses, so the result matches the height the text box would get.
    return std::max(0, std::min(Px(l.txtMainHeight), Px(l.picFileContainerTop) - Px(l.txtMainTop)));
}

void WorkspaceView::EnterBusy() {
    // Saved before anything is disabled, because disabling moves the focus away.
    focusBefore_ = window_->focusWidget();
    for (QWidget* w : {static_cast<QWidget*>(txtMain_), static_cast<QWidget*>(picPreview_),
                       static_cast<QWidget*>(picInfo_), static_cast<QWidget*>(picFileContainer_)})
        w->setEnabled(false);
    for (QAction* menu : window_->menuBar()->actions())
        menu->setEnabled(false);
    Toolbar1_->setEnabled(false);
    // Set last, after every control is off; the selection handler checks it before updating
    // commands.
    ws_.Busy = true;
}

void WorkspaceView::LeaveBusy() {
    for (QWidget* w : {static_cast<QWidget*>(txtMain_), static_cast<QWidget*>(picPreview_),
                       static_cast<QWidget*>(picInfo_), static_cast<QWidget*>(picFileContainer_)})
        w->setEnabled(true);
    for (QAction* menu : window_->menuBar()->actions())
        menu->setEnabled(true);
    Toolbar1_->setEnabled(true);
    ws_.Busy = false;
    QWidget* focus = focusBefore_;
    // The saved widget is used only if it is still enabled, visible and in this window; otherwise
    // the focus goes to the text box.
    if (!focus || !focus->isEnabled() || !focus->isVisible() || focus->window() != window_) focus = txtMain_;
    focus->setFocus(Qt::OtherFocusReason);
    focusBefore_ = nullptr;
}

void WorkspaceView::StartProgress(const QString& caption) {
    picProgBar_->show();
    lblProgress_->setText(caption);
    PlaceProgressRow();
}

void WorkspaceView::EndProgress() {
    // The bar is emptied before it is hidden, so the next run starts from zero.
    DrawProgressBar(0);
    picProgBar_->hide();
    lblProgress_->clear();
    PlaceProgressRow();
}

void WorkspaceView::DrawProgressBar(float fraction) {
    picProgBar_->Draw(fraction);
}

void WorkspaceView::SweepProgress(bool on) {
    // Passes the on/off switch on to ProgressBox, which does the sweeping.
    picProgBar_->Sweep(on);
}

// ---------------------------------------------------------------------------------------------------
// Events

void WorkspaceView::TextChangedHandler() {
    // Marks the Workspace's text as changed and shows the new stored length, line breaks counted
    // twice.
    ws_.TextChanged = true;
    lblBytes_->setText(Number(txtMain_->StoredLength()) + QStringLiteral(" Bytes Text"));
}

bool WorkspaceView::HandleDrag(QObject* zone, QEvent* e) {
    // The preview takes carrier images, and the file field takes any local file.
    const bool carrier = zone == picPreview_;
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
        auto* d = static_cast<QDragMoveEvent*>(e);
        const QString first = FirstDroppedFile(d->mimeData());
        // Only the first file counts; the preview also wants one of the image extensions
        // AcceptsCarrierDrop knows.
        const bool accept = !first.isEmpty() && (!carrier || AcceptsCarrierDrop(first));
        if (accept) {
            d->setDropAction(Qt::CopyAction);
            d->accept();
        } else {
            d->ignore();
        }
        // Drag events are always consumed here, so the panel's own handlers never see them.
        return true;
    }
    if (e->type() == QEvent::Drop) {
        auto* d = static_cast<QDropEvent*>(e);
        const QString first = FirstDroppedFile(d->mimeData());
        // A drop without a local file is still consumed, but changes nothing.
        if (first.isEmpty()) return true;
        d->setDropAction(Qt::CopyAction);
        d->accept();
        // The extension is not checked again at drop time; LoadCarrierImage reports a file it
        // cannot read and clears the carrier.
        if (carrier) {
            ws_.CarrierPath = S(first);
            LoadCarrierImage();
        } else {
            ws_.AttachedPath = S(first);
            ShowAttachedFile();
        }
        return true;
    }
    return false;
}

bool WorkspaceView::eventFilter(QObject* o, QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseMove: {
        auto* widget = qobject_cast<QWidget*>(o);
        const bool onToolbar = widget && (o == Toolbar1_ || widget->parentWidget() == Toolbar1_);
        if (o == txtMain_->viewport() || onToolbar || o == imgPreview_ || o == picFileContainer_ || o == picInfo_) {
            QPointF p = static_cast<QMouseEvent*>(e)->position();
            // Positions on a toolbar button are mapped to toolbar coordinates, so every toolbar
            // move is measured from one origin.
            if (onToolbar && o != Toolbar1_) p = widget->mapTo(Toolbar1_, p); // as the toolbar reports it
            // Positions go in as twips.
            AddMouseEntropy(static_cast<float>(Twips(p.x())), static_cast<float>(Twips(p.y())));
        }
        break;
    }
    case QEvent::FocusIn:
        // A panel that gets focus by a click hands it to the text box whenever the text box can
        // take it.
        if ((o == picInfo_ || o == picFileContainer_ || o == picPreview_ || o == picStatus_) && txtMain_->isVisible() &&
            txtMain_->isEnabled())
            txtMain_->setFocus();
        break;
    case QEvent::MouseButtonRelease:
        if (o == imgIcon_ && !ws_.AttachedPath.empty()) OpenAttachedFile(Q(ws_.AttachedPath));
        break;
    case QEvent::KeyPress:
        if (o == imgIcon_) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                if (!ws_.AttachedPath.empty()) OpenAttachedFile(Q(ws_.AttachedPath));
                // Enter and Space on the icon are always consumed, even with no file attached.
                return true;
            }
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (o == picPreview_ || o == picFileContainer_) return HandleDrag(o, e);
        break;
    default:
        break;
    }
    // Every other event, and the cases above that were not consumed, goes on to the base class.
    return QWidget::eventFilter(o, e);
}

} // namespace quillmark
