#include "mainwindow/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QMenuBar>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "mainwindow/icons.h"
#include "platform/key_codes.h"
#include "platform/qt_text.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "workspace/paths.h"

namespace quillmark {

// ---------------------------------------------------------------------------------------------------
// What the operations see of the window

namespace {

const QString kEscapeHint = QStringLiteral("Press Escape to cancel");
const QString kWaitingHint = QStringLiteral("Waiting for the cancelled run to end (Escape cancels this one)");

QString FolderOf(const std::string& path) {
    return path.empty() ? QString() : QFileInfo(Q(path)).absolutePath();
}

} // namespace

class FrmMain::GuiHost : public OperationHost {
public:
    explicit GuiHost(FrmMain& w) : w_(w) { pumped_.start(); }

    int MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon) override {
        // The box that tells of the cancel must not stand before a panel still saying the run goes on.
        if (w_.ws_.CancelRequested) w_.view_->ShowCancelled();
        return UiServices::Message(&w_, Q(text), buttons, icon);
    }
    // Enter takes the answer that deletes and overwrites nothing.
    int Ask(Question q, const std::string& text, MsgButtons buttons, MsgIcon icon) override {
        return UiServices::Message(&w_, Q(text), buttons, icon, SafeAnswer(q));
    }
    std::string BrowseForFolder(const std::string& title) override {
        return S(UiServices::BrowseForFolder(&w_, Q(title), FolderOf(w_.ws_.CarrierPath)));
    }
    void DrawProgressBar(float fraction) override { w_.view_->DrawProgressBar(fraction); }
    // Pumping the event loop for every byte would cost more than the hiding itself; every 15 ms keeps
    // Escape and the bar responsive.
    void DoEvents() override {
        if (pumped_.elapsed() < 15) return;
        QCoreApplication::processEvents();
        pumped_.restart();
    }
    // The strong key derivation takes seconds: the window keeps painting its caption and a sweeping
    // bar meanwhile, and Escape drops it at once.
    // A work that tells its progress gets the ordinary bar, drawn from it while the events run.
    // Work a cancelled run left behind is waited for first, with the bar moving and the status saying
    // why: two derivations at once would share the cores and the memory, and both would crawl.
    bool RunAside(std::function<void()> work, const std::atomic<float>* progress) override {
        struct StopSweep {
            WorkspaceView& view;
            ~StopSweep() { view.SweepProgress(false); }
        } const stop{*w_.view_};
        if (UiServices::AsideRunning() > 0) {
            w_.view_->SweepProgress(true);
            w_.view_->ShowStatus(kWaitingHint);
            const bool waited = UiServices::WaitForAside([this] { return w_.ws_.CancelRequested; });
            w_.view_->ShowStatus(kEscapeHint);
            w_.view_->SweepProgress(false);
            if (!waited) return false;
        }
        if (!progress) w_.view_->SweepProgress(true);
        return UiServices::RunAside(std::move(work), [this, progress] {
            if (progress) w_.view_->DrawProgressBar(progress->load(std::memory_order_relaxed));
            return w_.ws_.CancelRequested;
        });
    }
    void SetHourglass(bool on) override {
        if (on) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            ++hourglasses_;
        } else if (QApplication::overrideCursor()) {
            QApplication::restoreOverrideCursor();
            if (hourglasses_ > 0) --hourglasses_;
        }
    }
    // The pointers this run left set: a run cut short by an exception never cleared them.
    void RestorePointer() {
        for (; hourglasses_ > 0 && QApplication::overrideCursor(); --hourglasses_)
            QApplication::restoreOverrideCursor();
        hourglasses_ = 0;
    }
    std::string MainText() override { return S(w_.txtMain()->Text()); }
    void SetMainText(const std::string& text) override { w_.txtMain()->SetTextWithinLimit(Q(text)); }
    void LoadCarrierImage() override { w_.view_->LoadCarrierImage(); }
    void ShowAttachedFile() override { w_.view_->ShowAttachedFile(); }

private:
    FrmMain& w_;
    QElapsedTimer pumped_;
    int hourglasses_ = 0;
};

// ---------------------------------------------------------------------------------------------------
// Construction

FrmMain::FrmMain(FrmMainParts parts)
    : ws_(parts.ws), images_(parts.images), files_(parts.files),
      saveWindowSettings_(std::move(parts.saveWindowSettings)), showHelp_(std::move(parts.showHelp)),
      rememberSaveAsPng_(std::move(parts.rememberSaveAsPng)), quitOnClose_(parts.quitOnClose) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Quillmark v3.2"));
    setWindowIcon(AppIcon());
    CreateMenus();
    view_ = new WorkspaceView(ws_, files_, this, [this] { UpdateCommands(); });
    setCentralWidget(view_);
    view_->txtMain()->keyRule = [this](QKeyEvent* e) { return TxtMainKeyRule(e); };
    // Queued: the document tells in the middle of an edit, when its cursors cannot be asked yet.
    connect(
        txtMain(), &QPlainTextEdit::undoAvailable, this,
        [this] {
            if (!ws_.Busy) UpdateCommands();
        },
        Qt::QueuedConnection);
    CreateToolbar();
    resize(Px(kDesignWidth - kFrameWidth), Px(kDesignHeight - kFrameHeight));
    UpdateMinimumSize();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { ws_.CancelRequested = true; });

    for (auto [dialog, make] :
         {std::pair{&frmAbout_, &parts.about}, std::pair{&frmRead_, &parts.read}, std::pair{&frmWrite_, &parts.write},
          std::pair{&frmPrintProgress_, &parts.printProgress}, std::pair{&frmPrintSetup_, &parts.printSetup}})
        if (*make) *dialog = (*make)(*this);
}

FrmMain::~FrmMain() = default;

QAction* FrmMain::MenuEntry(QMenu* menu, const QString& name, const QString& caption, void (FrmMain::*handler)()) {
    auto* a = menu->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, handler);
    menu_.insert(name, a);
    return a;
}

void FrmMain::CreateMenus() {
    QMenu* image = menuBar()->addMenu(QStringLiteral("&Image"));
    image->setObjectName(QStringLiteral("mnuImage"));
    MenuEntry(image, QStringLiteral("mnuSelectImage"), QStringLiteral("&Select..."), &FrmMain::mnuSelectImage_Click);
    MenuEntry(image, QStringLiteral("mnuRead"), QStringLiteral("&Read..."), &FrmMain::mnuRead_Click);
    MenuEntry(image, QStringLiteral("mnuWrite"), QStringLiteral("&Write..."), &FrmMain::mnuWrite_Click);
    image->addSeparator();
    MenuEntry(image, QStringLiteral("mnuErase"), QStringLiteral("&Erase..."), &FrmMain::mnuErase_Click);
    MenuEntry(image, QStringLiteral("mnuSaveAsPng"), QStringLiteral("Save &Converted Pictures as PNG"),
              &FrmMain::mnuSaveAsPng_Click)
        ->setCheckable(true);
    image->addSeparator();
    MenuEntry(image, QStringLiteral("mnuPageSetup"), QStringLiteral("Print Set&up..."), &FrmMain::mnuPageSetup_Click);
    MenuEntry(image, QStringLiteral("mnuPrint"), QStringLiteral("&Print"), &FrmMain::mnuPrint_Click)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    image->addSeparator();
    QAction* exit = image->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("mnuExit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    menu_.insert(exit->objectName(), exit);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("mnuEdit"));
    MenuEntry(edit, QStringLiteral("mnuUndo"), QStringLiteral("&Undo"), &FrmMain::mnuUndo_Click);
    edit->addSeparator();
    MenuEntry(edit, QStringLiteral("mnuCut"), QStringLiteral("Cu&t"), &FrmMain::mnuCut_Click);
    MenuEntry(edit, QStringLiteral("mnuCopy"), QStringLiteral("&Copy"), &FrmMain::mnuCopy_Click);
    MenuEntry(edit, QStringLiteral("mnuPaste"), QStringLiteral("&Paste"), &FrmMain::mnuPaste_Click);
    MenuEntry(edit, QStringLiteral("mnuDelete"), QStringLiteral("&Delete"), &FrmMain::mnuDelete_Click);
    edit->addSeparator();
    MenuEntry(edit, QStringLiteral("mnuSelectAll"), QStringLiteral("Select &All"), &FrmMain::mnuSelectAll_Click);
    MenuEntry(edit, QStringLiteral("mnuCopyAll"), QStringLiteral("All to Clip&board"), &FrmMain::mnuCopyAll_Click);
    QMenu* clear = edit->addMenu(QStringLiteral("Clea&r"));
    clear->setObjectName(QStringLiteral("mnuClear"));
    MenuEntry(clear, QStringLiteral("mnuClearAll"), QStringLiteral("&All"), &FrmMain::mnuClearAll_Click);
    MenuEntry(clear, QStringLiteral("mnuClearText"), QStringLiteral("&Text"), &FrmMain::mnuClearText_Click);
    MenuEntry(clear, QStringLiteral("mnuClearFile"), QStringLiteral("&File"), &FrmMain::mnuClearFile_Click);
    MenuEntry(clear, QStringLiteral("mnuClearImage"), QStringLiteral("&Carrier Image"), &FrmMain::mnuClearImage_Click);
    edit->addSeparator();
    MenuEntry(edit, QStringLiteral("mnuInsertFile"), QStringLiteral("&Insert File.."), &FrmMain::mnuInsertFile_Click);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelpa"));
    MenuEntry(help, QStringLiteral("mnuHelp"), QStringLiteral("&Help Topics"), &FrmMain::mnuHelp_Click)
        ->setShortcut(QKeySequence(Qt::Key_F1));
    help->addSeparator();
    MenuEntry(help, QStringLiteral("mnuAbout"), QStringLiteral("&About"), &FrmMain::mnuAbout_Click);

    // What screen readers say of each entry beside its caption.
    const std::pair<const char*, const char*> described[] = {
        {"mnuSelectImage", "Chooses the carrier image."},
        {"mnuRead", "Reads the text and the file hidden in the carrier image."},
        {"mnuWrite", "Hides the text and the attached file in the carrier image."},
        {"mnuErase", "Removes all hidden data from the carrier image."},
        {"mnuSaveAsPng", "Saves a carrier that must be converted as PNG instead of bitmap."},
        {"mnuPageSetup", "Sets the margins, the font size and the printer."},
        {"mnuPrint", "Prints the text."},
        {"mnuExit", "Closes the program."},
        {"mnuUndo", "Undoes the last change to the text."},
        {"mnuCut", "Moves the selected text to the clipboard."},
        {"mnuCopy", "Copies the selected text to the clipboard."},
        {"mnuPaste", "Inserts the text on the clipboard."},
        {"mnuDelete", "Deletes the selected text."},
        {"mnuSelectAll", "Selects the whole text."},
        {"mnuCopyAll", "Copies the whole text to the clipboard."},
        {"mnuClearAll", "Clears the text, the attached file and the carrier image."},
        {"mnuClearText", "Clears the text."},
        {"mnuClearFile", "Removes the attached file."},
        {"mnuClearImage", "Removes the carrier image."},
        {"mnuInsertFile", "Attaches a file to hide with the text."},
        {"mnuHelp", "Opens the help."},
        {"mnuAbout", "Shows the program's version."},
    };
    for (const auto& [name, description] : described)
        menu_.value(QString::fromLatin1(name))->setStatusTip(QString::fromLatin1(description));
}

void FrmMain::CreateToolbar() {
    QToolBar* toolbar = view_->toolbar();
    struct Button {
        const char* key;
        const char* tip;
        const char* theme;
    } const buttons[] = {
        {"new", " New Image And Text ", "document-new"},
        {"read", " Read Data From Image", "document-open"},
        {"write", " Write Data To Image ", "document-save"},
        {"print", " Print ", "document-print"},
        {"cut", " Cut ", "edit-cut"},
        {"copy", " Copy ", "edit-copy"},
        {"paste", " Paste ", "edit-paste"},
        {"undo", " Undo ", "edit-undo"},
    };
    for (const Button& b : buttons) {
        const QString key = QString::fromLatin1(b.key);
        // The desktop's icon theme when it has the icon, our own drawing otherwise.
        QIcon icon = QIcon::fromTheme(QString::fromLatin1(b.theme));
        if (icon.isNull()) icon = ToolbarIcon(key);
        QAction* a = toolbar->addAction(icon, QString::fromLatin1(b.tip).trimmed());
        a->setToolTip(QString::fromLatin1(b.tip));
        a->setObjectName(QStringLiteral("Toolbar1_") + key);
        a->setData(key);
        connect(a, &QAction::triggered, this, [this, key] { Toolbar1_ButtonClick(key); });
        buttons_.insert(key, a);
        // The buttons cover most of the toolbar: their mouse movements feed the entropy pool too.
        if (QWidget* button = toolbar->widgetForAction(a)) view_->TrackMouse(button);
    }
    toolbar->setGeometry(0, 0, width(), toolbar->sizeHint().height());
}

// ---------------------------------------------------------------------------------------------------
// The commands' state

void FrmMain::UpdateCommands() {
    EditorState e;
    const QString text = txtMain()->Text();
    e.textEmpty = text.isEmpty();
    e.selectionLength = static_cast<int>(txtMain()->textCursor().selectedText().size());
    const QClipboard* clip = QGuiApplication::clipboard();
    e.clipboardHasText = clip && !clip->text().isEmpty();
    e.undoAvailable = txtMain()->document()->isUndoAvailable();
    ApplyCommandState(ComputeCommandState(ws_, e));
    menu_.value(QStringLiteral("mnuSaveAsPng"))->setChecked(ws_.SaveAsPng);
}

void FrmMain::ApplyCommandState(const CommandState& s) {
    for (const auto& [name, on] : s.MenuFlags())
        menu_.value(QString::fromLatin1(name))->setEnabled(on);
    for (const auto& [key, on] : s.ButtonFlags()) {
        QAction* b = buttons_.value(QString::fromLatin1(key));
        if (b->isEnabled() != on) b->setEnabled(on); // written only when it differs
    }
}

// ---------------------------------------------------------------------------------------------------
// Commands

bool FrmMain::ConfirmUnsavedText(const QString& question) {
    if (!ws_.TextChanged) return true;
    const int a = UiServices::Message(
        this, QStringLiteral("The changes to the text are not saved.") + Q(ws_.DoubleCrLf) + question,
        MsgButtons::YesNo, MsgIcon::Question, kAnswerNo); // Enter keeps the text
    ws_.LastAnswer = std::to_string(a);
    return a != kAnswerNo;
}

Outcome FrmMain::RunOperation(Outcome (*operation)(OperationContext&), const QString& caption, const QString& failure) {
    GuiHost host(*this);
    OperationContext ctx{ws_, host, images_, files_};
    // Named before the run: a write may move the carrier to its bitmap.
    const QString carrier = Q(EscapeControls(GetFileName(ws_.CarrierPath)));
    ws_.CancelRequested = false; // a cancel belongs to the run it stopped
    view_->StartProgress(caption);
    view_->ShowStatus(kEscapeHint);
    view_->EnterBusy();
    // However the run ends, even by the report below failing, the window is left usable, and the hint
    // goes (a cancel's status stays).
    struct Done {
        FrmMain& w;
        ~Done() {
            WorkspaceView& view = *w.view_;
            view.EndProgress();
            if (view.Status() == kEscapeHint || view.Status() == kWaitingHint) view.ShowStatus(QString());
            view.LeaveBusy();
            w.UpdateCommands(); // what the run did to the text can be undone
        }
    } const done{*this};
    // The operations report their own failures; what escapes them (memory running out where nothing
    // expected it, a fault of ours) still ends as a failure of the run, never with a busy window.
    QString problem;
    bool failed = true;
    Outcome outcome = Outcome::Failed;
    try {
        outcome = operation(ctx);
        failed = false;
    } catch (const std::bad_alloc&) {
        problem = QStringLiteral("Not enough memory");
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    } catch (...) {
        problem = QStringLiteral("An unexpected error occurred");
    }
    if (failed) {
        host.RestorePointer();
        UiServices::Message(this,
                            QStringLiteral("Failed ") + failure + QLatin1Char(' ') + carrier +
                                QStringLiteral("\r\n\r\n") + problem,
                            MsgButtons::OK, MsgIcon::Critical);
    }
    return outcome;
}

void FrmMain::KeepPassphraseIfProven(Outcome outcome, const std::string& before) {
    // A mistyped passphrase must not be offered again; one the run emptied stays empty.
    if (outcome != Outcome::Done && !ws_.Passphrase.empty()) ws_.Passphrase = before;
}

// A chooser starts where its own last choice was (the carrier's folder for pictures), never where
// another chooser left off, and in the home folder the first time.
void FrmMain::mnuSelectImage_Click() {
    QString folder = FolderOf(ws_.CarrierPath);
    if (folder.isEmpty()) folder = imageFolder_.isEmpty() ? QDir::homePath() : imageFolder_;
    const QString file = UiServices::OpenFile(
        this, QStringLiteral("Select Carrier Image..."),
        QStringLiteral("Image Files (*.bmp;*.png;*.jpg;*.jpeg;*.gif;*.webp;*.heic;*.heif;*.tif;*.tiff)|"
                       "*.bmp;*.png;*.jpg;*.jpeg;*.gif;*.webp;*.heic;*.heif;*.tif;*.tiff"),
        folder);
    if (file.isEmpty()) return;
    imageFolder_ = FolderOf(S(file));
    ws_.CarrierPath = S(file);
    view_->LoadCarrierImage();
}

void FrmMain::mnuRead_Click() {
    if (ws_.CarrierPath.empty() || !frmRead_) return;
    const std::string before = ws_.Passphrase;
    frmRead_->exec();
    if (ws_.Passphrase.empty() || ws_.DialogCancelled) return;
    KeepPassphraseIfProven(
        RunOperation(&ReadDataFromImage, QStringLiteral("Reading data..."), QStringLiteral("reading data from")),
        before);
}

void FrmMain::mnuWrite_Click() {
    if (ws_.CarrierPath.empty() || !frmWrite_) return;
    const std::string before = ws_.Passphrase;
    // The sealed payload's framing takes about 150 bytes; compression is left out of the estimate.
    std::string ignored;
    const std::optional<int64_t> file =
        ws_.AttachedPath.empty() ? std::optional<int64_t>(0) : files_.FileLength(ws_.AttachedPath, ignored);
    ws_.PayloadEstimate = 150 + static_cast<int64_t>(txtMain()->Text().toUtf8().size()) + file.value_or(0);
    frmWrite_->exec();
    if (ws_.Passphrase.empty() || ws_.DialogCancelled) return;
    const Outcome outcome =
        RunOperation(&WriteDataToImage, QStringLiteral("Writing data..."), QStringLiteral("writing data to"));
    KeepPassphraseIfProven(outcome, before);
    // Named after the run: a converted carrier's data went into its copy.
    if (outcome == Outcome::Done)
        view_->ShowStatus(QStringLiteral("Saved in ") + Q(EscapeControls(GetFileName(ws_.CarrierPath))));
}

void FrmMain::mnuErase_Click() {
    if (ws_.CarrierPath.empty()) return;
    // Enter keeps the data.
    const int a = UiServices::Message(this,
                                      QStringLiteral("Are you sure you want to erase all data in \"") +
                                          Q(GetFileName(ws_.CarrierPath)) + QStringLiteral("\" ?"),
                                      MsgButtons::YesNo, MsgIcon::Exclamation, kAnswerNo);
    ws_.LastAnswer = std::to_string(a);
    if (a == kAnswerNo) return;
    RunOperation(&EraseDataFromImage, QString(), QStringLiteral("erasing data from"));
}

void FrmMain::mnuSaveAsPng_Click() {
    ws_.SaveAsPng = menu_.value(QStringLiteral("mnuSaveAsPng"))->isChecked();
    if (rememberSaveAsPng_) rememberSaveAsPng_(ws_.SaveAsPng);
}

void FrmMain::ShowPrinted(int pages, const QString& printer) {
    view_->ShowStatus(QStringLiteral("Sent ") + QString::number(pages) +
                      (pages == 1 ? QStringLiteral(" page to ") : QStringLiteral(" pages to ")) + printer);
}

void FrmMain::mnuPageSetup_Click() {
    if (frmPrintSetup_) frmPrintSetup_->exec();
}

void FrmMain::mnuPrint_Click() {
    // Ctrl+P reaches the entry even while its menu is disabled during an operation.
    if (ws_.Busy || !ws_.PrinterPresent || !frmPrintProgress_) return;
    frmPrintProgress_->exec();
}

// The editing commands go through the key rule as the keystrokes they stand for would.
void FrmMain::mnuUndo_Click() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QString(QChar(26)));
    if (!TxtMainKeyRule(&key)) txtMain()->undo();
    UpdateCommands();
}

void FrmMain::mnuCut_Click() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier, QString(QChar(24)));
    if (!TxtMainKeyRule(&key)) txtMain()->cut();
    UpdateCommands();
}

void FrmMain::mnuCopy_Click() {
    txtMain()->copy();
    UpdateCommands();
}

void FrmMain::mnuPaste_Click() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
    if (!TxtMainKeyRule(&key)) txtMain()->paste();
    UpdateCommands();
}

void FrmMain::mnuDelete_Click() {
    QTextCursor c = txtMain()->textCursor();
    if (c.hasSelection())
        c.removeSelectedText();
    else
        c.deleteChar();
    txtMain()->setTextCursor(c);
    UpdateCommands();
}

void FrmMain::mnuSelectAll_Click() {
    txtMain()->selectAll();
    UpdateCommands();
}

void FrmMain::mnuCopyAll_Click() {
    QClipboard* clip = QGuiApplication::clipboard();
    clip->clear();
    clip->setText(txtMain()->Text());
    UpdateCommands();
}

void FrmMain::mnuClearAll_Click() {
    if (!ConfirmUnsavedText(QStringLiteral("Do you want to clear image and text anyway?"))) return;
    ws_.CarrierPath.clear();
    ws_.AttachedPath.clear();
    ws_.Passphrase.clear();
    txtMain()->clear();
    ws_.TextChanged = false;
    view_->ClearCarrierDisplay();
    view_->ShowAttachedFile(); // no file: prompt and no icon
    UpdateCommands();
}

void FrmMain::mnuClearText_Click() {
    if (!ConfirmUnsavedText(QStringLiteral("Do you want to clear the text anyway?"))) return;
    txtMain()->clear();
}

void FrmMain::mnuClearFile_Click() {
    ws_.AttachedPath.clear();
    view_->ShowAttachedFile();
}

void FrmMain::mnuClearImage_Click() {
    ws_.CarrierPath.clear();
    view_->LoadCarrierImage();
}

void FrmMain::mnuInsertFile_Click() {
    QString folder = fileFolder_.isEmpty() ? FolderOf(ws_.AttachedPath) : fileFolder_;
    if (folder.isEmpty()) folder = QDir::homePath();
    const QString file =
        UiServices::OpenFile(this, QStringLiteral("Insert File..."), QStringLiteral("All Files (*.*)|*.*"), folder);
    if (file.isEmpty()) return;
    fileFolder_ = FolderOf(S(file));
    ws_.AttachedPath = S(file);
    view_->ShowAttachedFile();
}

void FrmMain::mnuHelp_Click() {
    // F1 reaches the entry even while its menu is disabled during an operation.
    if (ws_.Busy) return;
    if (showHelp_) showHelp_(*this);
}

void FrmMain::mnuAbout_Click() {
    if (frmAbout_) frmAbout_->exec();
}

void FrmMain::Toolbar1_ButtonClick(const QString& key) {
    if (key == QLatin1String("new"))
        mnuClearAll_Click();
    else if (key == QLatin1String("read"))
        mnuRead_Click();
    else if (key == QLatin1String("write"))
        mnuWrite_Click();
    else if (key == QLatin1String("print"))
        mnuPrint_Click();
    else if (key == QLatin1String("cut"))
        mnuCut_Click();
    else if (key == QLatin1String("copy"))
        mnuCopy_Click();
    else if (key == QLatin1String("paste"))
        mnuPaste_Click();
    else if (key == QLatin1String("undo"))
        mnuUndo_Click();
    UpdateCommands();
}

// ---------------------------------------------------------------------------------------------------
// Events

bool FrmMain::TxtMainKeyRule(QKeyEvent* e) {
    UpdateCommands();
    int code = CharacterCode(e);
    if (code == 0) return false; // no character: Delete, arrows and the like always work
    bool swallowed = false;
    if (code == 1) {
        txtMain()->selectAll();
        swallowed = true;
        code = 0;
    }
    if (txtMain()->StoredLength() < kMaxTextLength) return swallowed;
    if (code == 3 || code == 8 || code == 24) return false;
    UiServices::Message(this, QStringLiteral("Maximum lenght of text is reached."), MsgButtons::OK,
                        MsgIcon::Exclamation);
    return true;
}

void FrmMain::UpdateMinimumSize() {
    // Below the design's floor the layout stops stretching the panels and the file field, status bar
    // and preview fall out of sight; the width keeps the paths and the image information readable.
    // Above it, the text box needs three lines of its font with its frame, margins and a horizontal
    // scroll bar, which a larger font or a wider style make taller.
    if (!view_) return;
    MainTextEdit* text = txtMain();
    const int margin = static_cast<int>(std::ceil(text->document()->documentMargin()));
    const int needed = 3 * QFontMetrics(text->font()).lineSpacing() + 2 * text->frameWidth() + 2 * margin +
                       text->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, text);
    int client = Px(kMinimumClientHeight);
    // The text box grows pixel for pixel with the client area once the layout stretches it.
    client += std::max(0, needed - view_->TextBoxHeightAt(client));
    while (view_->TextBoxHeightAt(client) < needed && client < 4 * Px(kDesignHeight))
        ++client;
    // The info panel's label spans the client less the preview, the gap and its margins: wide enough
    // for the carrier prompt whole.
    const int prompt = QFontMetrics(view_->font()).horizontalAdvance(kCarrierPrompt) + 4;
    const int width = std::max(Px(kMinimumClientWidth), Px(kPicPreviewWidth + 50 + 200) + prompt);
    const QSize wanted(width, client + menuBar()->sizeHint().height());
    if (minimumSize() != wanted) setMinimumSize(wanted);
}

void FrmMain::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) UpdateMinimumSize();
}

void FrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    UpdateMinimumSize(); // the style has polished the toolbar and the menu bar by now
}

void FrmMain::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    view_->LayoutMainWindow();
}

void FrmMain::closeEvent(QCloseEvent* e) {
    if (ws_.Busy) {
        e->ignore();
        return;
    }
    if (!ConfirmUnsavedText(QStringLiteral("Do you want to close the program anyway?"))) {
        e->ignore();
        return;
    }
    if (saveWindowSettings_) saveWindowSettings_(*this);
    for (QDialog* d : {frmAbout_, frmRead_, frmWrite_, frmPrintProgress_, frmPrintSetup_})
        if (d) d->hide();
    QGuiApplication::clipboard()->clear();
    e->accept();
    if (quitOnClose_) QCoreApplication::quit();
}

} // namespace quillmark
