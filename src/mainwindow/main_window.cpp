#include "mainwindow/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QShortcut>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QUrl>

#include "mainwindow/icons.h"
#include "mainwindow/workspace_view.h"
#include "morva/entropy.h"
#include "platform/key_codes.h"
#include "platform/progress_box.h"
#include "platform/qt_text.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "workspace/paths.h"
#include "workspace/text_format.h"

namespace quillmark {

namespace {

// The first local file of a drag, or "" when the data holds no file list.
QString FirstDroppedFile(const QMimeData* data) {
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
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

int MainTextEdit::StoredLength(const QString& text) {
    return static_cast<int>(text.size() + text.count(QLatin1Char('\n')) + text.count(QChar(0x2029)));
}

QString MainTextEdit::Fitting(const QString& text) const {
    const QString selected = textCursor().selection().toPlainText();
    int room = kMaxTextLength - (StoredLength() - StoredLength(selected));
    QString out;
    for (QChar c : text) {
        const int cost = (c == QLatin1Char('\n')) ? 2 : 1;
        if (cost > room) break;
        room -= cost;
        out += c;
    }
    return out;
}

void MainTextEdit::keyPressEvent(QKeyEvent* e) {
    if (keyRule && keyRule(e)) return;
    QString typed = e->text();
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) typed = QStringLiteral("\n");
    const bool inserts = !typed.isEmpty() && typed.at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier);
    if ((inserts || typed == QLatin1String("\n")) && Fitting(typed) != typed) return; // the box is full
    QPlainTextEdit::keyPressEvent(e);
}

void MainTextEdit::keyReleaseEvent(QKeyEvent* e) {
    QPlainTextEdit::keyReleaseEvent(e);
    if (keyOrMouseUp) keyOrMouseUp();
}

void MainTextEdit::mouseReleaseEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseReleaseEvent(e);
    if (keyOrMouseUp) keyOrMouseUp();
}

bool MainTextEdit::RefusedForNul(const QString& text) {
    if (!text.contains(QChar(0))) return false;
    // The hidden record separates its parts with NUL: a text holding one would come back cut, or as a
    // file the user never attached.
    UiServices::Message(this,
                        QStringLiteral("The text contains a NUL character (code 0), which cannot be hidden.") +
                            QStringLiteral("\r\n\r\nNothing was inserted."),
                        MsgButtons::OK, MsgIcon::Exclamation);
    return true;
}

void MainTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText() || source->hasUrls()) return; // a dropped file is not text
    const QString text = source->text().replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (RefusedForNul(text)) return;
    const QString fits = Fitting(text);
    if (!fits.isEmpty()) insertPlainText(fits);
}

void MainTextEdit::inputMethodEvent(QInputMethodEvent* e) {
    if (RefusedForNul(e->commitString())) e->setCommitString(QString());
    if (!e->commitString().isEmpty() && Fitting(e->commitString()) != e->commitString()) {
        e->setCommitString(Fitting(e->commitString()));
    }
    QPlainTextEdit::inputMethodEvent(e);
}

bool AcceptsCarrierDrop(const QString& firstPath) {
    const QString tail = firstPath.right(4).toLower();
    return tail == QLatin1String(".jpg") || tail == QLatin1String(".bmp") || tail == QLatin1String(".gif");
}

// ---------------------------------------------------------------------------------------------------
// What the operations see of the window

class FrmMain::GuiHost : public OperationHost {
public:
    explicit GuiHost(FrmMain& w) : w_(w) { pumped_.start(); }

    int MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon) override {
        return UiServices::Message(&w_, Q(text), buttons, icon);
    }
    std::string BrowseForFolder(const std::string& title) override {
        return S(UiServices::BrowseForFolder(&w_, Q(title)));
    }
    void DrawProgressBar(float fraction) override { w_.DrawProgressBar(fraction); }
    // Pumping the event loop for every byte would cost more than the hiding itself; every 15 ms keeps
    // Escape and the bar responsive.
    void DoEvents() override {
        if (pumped_.elapsed() < 15) return;
        QCoreApplication::processEvents();
        pumped_.restart();
    }
    void SetHourglass(bool on) override {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
    std::string MainText() override { return S(w_.txtMain_->Text()); }
    void SetMainText(const std::string& text) override { w_.txtMain_->setPlainText(Q(text)); }
    void LoadCarrierImage() override { w_.LoadCarrierImage(); }
    void ShowAttachedFile() override { w_.ShowAttachedFile(); }

private:
    FrmMain& w_;
    QElapsedTimer pumped_;
};

// ---------------------------------------------------------------------------------------------------
// Construction

FrmMain::FrmMain(Workspace& ws, ImageCodec& images, FileSystem& files) : ws_(ws), images_(images), files_(files) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Quillmark v3.2"));
    setWindowIcon(AppIcon());
    CreateMenus();
    CreatePanels();
    CreateToolbar();
    view_ = std::make_unique<WorkspaceView>(
        ws_, files_,
        MainElements{this,          client_,           Toolbar1_,   mnuImage_,   mnuEdit_,     mnuHelpa_,
                     txtMain_,      picFileContainer_, imgIcon_,    lblFile_,    lblFileInfo_, picStatus_,
                     lblBytes_,     lblRND_,           picPreview_, imgPreview_, picInfo_,     lblImageFile_,
                     lblImageInfo_, lblProgress_,      picProgBar_},
        [this] { UpdateCommands(); });
    resize(Px(kDesignWidth - kFrameWidth), Px(kDesignHeight - kFrameHeight));
    setMinimumSize(Px(3000), Px(2600));

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { ws_.CancelRequested = true; });
    Entropy().OnRndText = [this](const std::string& t) { lblRND_->setText(Q(t)); };
}

FrmMain::~FrmMain() {
    Entropy().OnRndText = nullptr;
}

QAction* FrmMain::MenuEntry(QMenu* menu, const QString& name, const QString& caption, void (FrmMain::*handler)()) {
    auto* a = menu->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, handler);
    menu_.insert(name, a);
    return a;
}

void FrmMain::CreateMenus() {
    mnuImage_ = menuBar()->addMenu(QStringLiteral("&Image"));
    mnuImage_->setObjectName(QStringLiteral("mnuImage"));
    MenuEntry(mnuImage_, QStringLiteral("mnuSelectImage"), QStringLiteral("&Select..."),
              &FrmMain::mnuSelectImage_Click);
    MenuEntry(mnuImage_, QStringLiteral("mnuRead"), QStringLiteral("&Read..."), &FrmMain::mnuRead_Click);
    MenuEntry(mnuImage_, QStringLiteral("mnuWrite"), QStringLiteral("&Write..."), &FrmMain::mnuWrite_Click);
    mnuImage_->addSeparator();
    MenuEntry(mnuImage_, QStringLiteral("mnuErase"), QStringLiteral("&Erase..."), &FrmMain::mnuErase_Click);
    mnuImage_->addSeparator();
    MenuEntry(mnuImage_, QStringLiteral("mnuPageSetup"), QStringLiteral("Print Set&up..."),
              &FrmMain::mnuPageSetup_Click);
    MenuEntry(mnuImage_, QStringLiteral("mnuPrint"), QStringLiteral("&Print"), &FrmMain::mnuPrint_Click)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    mnuImage_->addSeparator();
    QAction* exit = mnuImage_->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("mnuExit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    menu_.insert(exit->objectName(), exit);

    mnuEdit_ = menuBar()->addMenu(QStringLiteral("&Edit"));
    mnuEdit_->setObjectName(QStringLiteral("mnuEdit"));
    MenuEntry(mnuEdit_, QStringLiteral("mnuUndo"), QStringLiteral("&Undo"), &FrmMain::mnuUndo_Click);
    mnuEdit_->addSeparator();
    MenuEntry(mnuEdit_, QStringLiteral("mnuCut"), QStringLiteral("Cu&t"), &FrmMain::mnuCut_Click);
    MenuEntry(mnuEdit_, QStringLiteral("mnuCopy"), QStringLiteral("&Copy"), &FrmMain::mnuCopy_Click);
    MenuEntry(mnuEdit_, QStringLiteral("mnuPaste"), QStringLiteral("&Paste"), &FrmMain::mnuPaste_Click);
    MenuEntry(mnuEdit_, QStringLiteral("mnuDelete"), QStringLiteral("&Delete"), &FrmMain::mnuDelete_Click);
    mnuEdit_->addSeparator();
    MenuEntry(mnuEdit_, QStringLiteral("mnuSelectAll"), QStringLiteral("Select &All"), &FrmMain::mnuSelectAll_Click);
    MenuEntry(mnuEdit_, QStringLiteral("mnuCopyAll"), QStringLiteral("All to Clip&board"), &FrmMain::mnuCopyAll_Click);
    QMenu* clear = mnuEdit_->addMenu(QStringLiteral("Clea&r"));
    clear->setObjectName(QStringLiteral("mnuClear"));
    MenuEntry(clear, QStringLiteral("mnuClearAll"), QStringLiteral("&All"), &FrmMain::mnuClearAll_Click);
    MenuEntry(clear, QStringLiteral("mnuClearText"), QStringLiteral("&Text"), &FrmMain::mnuClearText_Click);
    MenuEntry(clear, QStringLiteral("mnuClearFile"), QStringLiteral("&File"), &FrmMain::mnuClearFile_Click);
    MenuEntry(clear, QStringLiteral("mnuClearImage"), QStringLiteral("&Carrier Image"), &FrmMain::mnuClearImage_Click);
    mnuEdit_->addSeparator();
    MenuEntry(mnuEdit_, QStringLiteral("mnuInsertFile"), QStringLiteral("&Insert File.."),
              &FrmMain::mnuInsertFile_Click);

    mnuHelpa_ = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelpa_->setObjectName(QStringLiteral("mnuHelpa"));
    MenuEntry(mnuHelpa_, QStringLiteral("mnuHelp"), QStringLiteral("&Help Topics"), &FrmMain::mnuHelp_Click)
        ->setShortcut(QKeySequence(Qt::Key_F1));
    mnuHelpa_->addSeparator();
    MenuEntry(mnuHelpa_, QStringLiteral("mnuAbout"), QStringLiteral("&About"), &FrmMain::mnuAbout_Click);
}

void FrmMain::CreateToolbar() {
    Toolbar1_ = new QToolBar(client_);
    Toolbar1_->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1_->setMovable(false);
    Toolbar1_->setIconSize(QSize(20, 20));
    Toolbar1_->setMouseTracking(true);
    Toolbar1_->installEventFilter(this);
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
        QAction* a = Toolbar1_->addAction(icon, QString::fromLatin1(b.tip).trimmed());
        a->setToolTip(QString::fromLatin1(b.tip));
        a->setObjectName(QStringLiteral("Toolbar1_") + key);
        a->setData(key);
        connect(a, &QAction::triggered, this, [this, key] { Toolbar1_ButtonClick(key); });
        buttons_.insert(key, a);
        // The buttons cover most of the toolbar: their mouse movements feed the entropy pool too.
        if (QWidget* button = Toolbar1_->widgetForAction(a)) {
            button->setMouseTracking(true);
            button->installEventFilter(this);
        }
    }
    Toolbar1_->setGeometry(0, 0, width(), Toolbar1_->sizeHint().height());
}

void FrmMain::CreatePanels() {
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    setCentralWidget(client_);

    txtMain_ = new MainTextEdit(client_);
    txtMain_->setObjectName(QStringLiteral("txtMain"));
    txtMain_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Courier New"), 9);
    mono.setStyleHint(QFont::TypeWriter);
    txtMain_->setFont(mono);
    QPalette pal = txtMain_->palette();
    pal.setColor(QPalette::Text, QColor(64, 64, 64));
    pal.setColor(QPalette::Base, Qt::white);
    txtMain_->setPalette(pal);
    txtMain_->viewport()->setMouseTracking(true);
    txtMain_->viewport()->installEventFilter(this);
    txtMain_->keyRule = [this](QKeyEvent* e) { return TxtMainKeyRule(e); };
    txtMain_->keyOrMouseUp = [this] { UpdateCommands(); };
    connect(txtMain_, &QPlainTextEdit::textChanged, this, &FrmMain::TextChangedHandler);
    connect(txtMain_, &QPlainTextEdit::selectionChanged, this, [this] {
        if (!ws_.Busy) UpdateCommands();
    });

    picFileContainer_ = Panel(client_, QStringLiteral("picFileContainer"));
    picFileContainer_->setFrameShape(QFrame::StyledPanel);
    imgIcon_ = Label(picFileContainer_, QStringLiteral("imgIcon"));
    imgIcon_->setGeometry(TwRect(120, 120, 480, 585));
    imgIcon_->setAlignment(Qt::AlignCenter);
    imgIcon_->setToolTip(QStringLiteral(" Click Icon to Open or Start this file "));
    imgIcon_->installEventFilter(this);
    lblFile_ = Label(picFileContainer_, QStringLiteral("lblFile"), kFilePrompt);
    lblFileInfo_ = Label(picFileContainer_, QStringLiteral("lblFileInfo"));

    picStatus_ = Panel(client_, QStringLiteral("picStatus"));
    lblBytes_ = Label(picStatus_, QStringLiteral("lblBytes"), QStringLiteral("0 Bytes Text"));
    lblRND_ = Label(picStatus_, QStringLiteral("lblRND"));
    lblRND_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    picPreview_ = Panel(client_, QStringLiteral("picPreview"));
    picPreview_->setAutoFillBackground(true);
    QPalette black = picPreview_->palette();
    black.setColor(QPalette::Window, Qt::black);
    picPreview_->setPalette(black);
    imgPreview_ = Label(picPreview_, QStringLiteral("imgPreview"));
    imgPreview_->setScaledContents(true);
    imgPreview_->hide();
    imgPreview_->setMouseTracking(true);
    imgPreview_->installEventFilter(this);

    picInfo_ = Panel(client_, QStringLiteral("picInfo"));
    picInfo_->setFrameShape(QFrame::StyledPanel);
    lblImageFile_ = Label(picInfo_, QStringLiteral("lblImageFile"), kCarrierPrompt);
    lblImageInfo_ = Label(picInfo_, QStringLiteral("lblImageInfo"));
    lblProgress_ = Label(picInfo_, QStringLiteral("lblProgress"));
    picProgBar_ = new ProgressBox(picInfo_);
    picProgBar_->setObjectName(QStringLiteral("picProgBar"));
    picProgBar_->hide();

    for (QWidget* w : {static_cast<QWidget*>(picFileContainer_), static_cast<QWidget*>(picInfo_)}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    for (QWidget* w : {static_cast<QWidget*>(picInfo_), static_cast<QWidget*>(picFileContainer_),
                       static_cast<QWidget*>(picPreview_), static_cast<QWidget*>(picStatus_)}) {
        w->setFocusPolicy(Qt::ClickFocus);
        w->installEventFilter(this);
    }
    picFileContainer_->setAcceptDrops(true);
    picPreview_->setAcceptDrops(true);
    picPreview_->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------------------
// Workspace routines (they live beside the Workspace; the window hands them its elements)

void FrmMain::UpdateCommands() {
    EditorState e;
    const QString text = txtMain_->Text();
    e.textEmpty = text.isEmpty();
    e.selectionLength = static_cast<int>(txtMain_->textCursor().selectedText().size());
    const QClipboard* clip = QGuiApplication::clipboard();
    e.clipboardHasText = clip && !clip->text().isEmpty();
    ApplyCommandState(ComputeCommandState(ws_, e));
}

void FrmMain::ApplyCommandState(const CommandState& s) {
    for (const auto& [name, on] : s.MenuFlags())
        menu_.value(QString::fromLatin1(name))->setEnabled(on);
    for (const auto& [key, on] : s.ButtonFlags()) {
        QAction* b = buttons_.value(QString::fromLatin1(key));
        if (b->isEnabled() != on) b->setEnabled(on); // written only when it differs
    }
}

void FrmMain::LoadCarrierImage() {
    view_->LoadCarrierImage();
}
void FrmMain::ShowAttachedFile() {
    view_->ShowAttachedFile();
}
void FrmMain::OpenAttachedFile(const QString& path) {
    view_->OpenAttachedFile(path);
}
void FrmMain::LayoutMainWindow() {
    view_->LayoutMainWindow();
}
void FrmMain::EnterBusy() {
    view_->EnterBusy();
}
void FrmMain::LeaveBusy() {
    view_->LeaveBusy();
}
void FrmMain::DrawProgressBar(float fraction) {
    view_->DrawProgressBar(fraction);
}
QString FrmMain::ShortenPath(const QString& path, int widthTwips) const {
    return view_->ShortenPath(path, widthTwips);
}
double FrmMain::OuterHeightTwips() const {
    return view_->OuterHeightTwips();
}

// ---------------------------------------------------------------------------------------------------
// Commands

bool FrmMain::ConfirmUnsavedText(const QString& question) {
    if (!ws_.TextChanged) return true;
    const int a = UiServices::Message(
        this, QStringLiteral("The changes to the text are not saved.") + Q(ws_.DoubleCrLf) + question,
        MsgButtons::YesNo, MsgIcon::Question);
    ws_.LastAnswer = std::to_string(a);
    return a != kAnswerNo;
}

void FrmMain::RunOperation(Outcome (*operation)(OperationContext&), const QString& caption) {
    GuiHost host(*this);
    OperationContext ctx{ws_, host, images_, files_};
    picProgBar_->show();
    lblProgress_->setText(caption);
    EnterBusy();
    operation(ctx);
    DrawProgressBar(0); // the next run starts from an empty bar whatever this one left
    picProgBar_->hide();
    lblProgress_->clear();
    LeaveBusy();
}

void FrmMain::mnuSelectImage_Click() {
    const QString file = UiServices::OpenFile(this, QStringLiteral("Select Carrier Image..."),
                                              QStringLiteral("Image Files (*.bmp;*.jpg;*.gif)|*.bmp;*.jpg;*.gif"));
    if (file.isEmpty()) return;
    ws_.CarrierPath = S(file);
    LoadCarrierImage();
}

void FrmMain::mnuRead_Click() {
    if (ws_.CarrierPath.empty() || !frmRead) return;
    frmRead->exec();
    if (ws_.Passphrase.empty() || ws_.DialogCancelled) return;
    RunOperation(&ReadDataFromImage, QStringLiteral("Reading data..."));
}

void FrmMain::mnuWrite_Click() {
    if (ws_.CarrierPath.empty() || !frmWrite) return;
    frmWrite->exec();
    if (ws_.Passphrase.empty() || ws_.DialogCancelled) return;
    RunOperation(&WriteDataToImage, QStringLiteral("Writing data..."));
}

void FrmMain::mnuErase_Click() {
    if (ws_.CarrierPath.empty()) return;
    const int a = UiServices::Message(this,
                                      QStringLiteral("Are you sure you want to erase all data in \"") +
                                          Q(GetFileName(ws_.CarrierPath)) + QStringLiteral("\" ?"),
                                      MsgButtons::YesNo, MsgIcon::Exclamation);
    ws_.LastAnswer = std::to_string(a);
    if (a == kAnswerNo) return;
    RunOperation(&EraseDataFromImage, QString());
}

void FrmMain::mnuPageSetup_Click() {
    if (frmPrintSetup) frmPrintSetup->exec();
}

void FrmMain::mnuPrint_Click() {
    // Ctrl+P reaches the entry even while its menu is disabled during an operation.
    if (ws_.Busy || !ws_.PrinterPresent || !frmPrintProgress) return;
    frmPrintProgress->exec();
}

// The editing commands go through the key rule as the keystrokes they stand for would.
void FrmMain::mnuUndo_Click() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QString(QChar(26)));
    if (!TxtMainKeyRule(&key)) txtMain_->undo();
    UpdateCommands();
}

void FrmMain::mnuCut_Click() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier, QString(QChar(24)));
    if (!TxtMainKeyRule(&key)) txtMain_->cut();
    UpdateCommands();
}

void FrmMain::mnuCopy_Click() {
    txtMain_->copy();
    UpdateCommands();
}

void FrmMain::mnuPaste_Click() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
    if (!TxtMainKeyRule(&key)) txtMain_->paste();
    UpdateCommands();
}

void FrmMain::mnuDelete_Click() {
    QTextCursor c = txtMain_->textCursor();
    if (c.hasSelection())
        c.removeSelectedText();
    else
        c.deleteChar();
    txtMain_->setTextCursor(c);
    UpdateCommands();
}

void FrmMain::mnuSelectAll_Click() {
    txtMain_->selectAll();
    UpdateCommands();
}

void FrmMain::mnuCopyAll_Click() {
    QClipboard* clip = QGuiApplication::clipboard();
    clip->clear();
    clip->setText(txtMain_->Text());
    UpdateCommands();
}

void FrmMain::mnuClearAll_Click() {
    if (!ConfirmUnsavedText(QStringLiteral("Do you want to clear image and text anyway?"))) return;
    ws_.CarrierPath.clear();
    ws_.AttachedPath.clear();
    ws_.Passphrase.clear();
    txtMain_->clear();
    ws_.TextChanged = false;
    view_->ClearCarrierDisplay();
    imgIcon_->clear();
    ShowAttachedFile();
    UpdateCommands();
}

void FrmMain::mnuClearText_Click() {
    if (!ConfirmUnsavedText(QStringLiteral("Do you want to clear the text anyway?"))) return;
    txtMain_->clear();
}

void FrmMain::mnuClearFile_Click() {
    ws_.AttachedPath.clear();
    ShowAttachedFile();
}

void FrmMain::mnuClearImage_Click() {
    ws_.CarrierPath.clear();
    LoadCarrierImage();
}

void FrmMain::mnuInsertFile_Click() {
    const QString file =
        UiServices::OpenFile(this, QStringLiteral("Insert File..."), QStringLiteral("All Files (*.*)|*.*"));
    if (file.isEmpty()) return;
    ws_.AttachedPath = S(file);
    ShowAttachedFile();
}

void FrmMain::mnuHelp_Click() {
    // F1 reaches the entry even while its menu is disabled during an operation.
    if (ws_.Busy) return;
    if (showHelp) showHelp();
}

void FrmMain::mnuAbout_Click() {
    if (frmAbout) frmAbout->exec();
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
        txtMain_->selectAll();
        swallowed = true;
        code = 0;
    }
    if (txtMain_->StoredLength() < kMaxTextLength) return swallowed;
    if (code == 3 || code == 8 || code == 24) return false;
    UiServices::Message(this, QStringLiteral("Maximum lenght of text is reached."), MsgButtons::OK,
                        MsgIcon::Exclamation);
    return true;
}

void FrmMain::TextChangedHandler() {
    ws_.TextChanged = true;
    lblBytes_->setText(Number(txtMain_->StoredLength()) + QStringLiteral(" Bytes Text"));
}

bool FrmMain::HandleDrag(QObject* zone, QEvent* e) {
    const bool carrier = zone == picPreview_;
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
        auto* d = static_cast<QDragMoveEvent*>(e);
        const QString first = FirstDroppedFile(d->mimeData());
        const bool accept = !first.isEmpty() && (!carrier || AcceptsCarrierDrop(first));
        if (accept) {
            d->setDropAction(Qt::CopyAction);
            d->accept();
        } else {
            d->ignore();
        }
        return true;
    }
    if (e->type() == QEvent::Drop) {
        auto* d = static_cast<QDropEvent*>(e);
        const QString first = FirstDroppedFile(d->mimeData());
        if (first.isEmpty()) return true;
        d->setDropAction(Qt::CopyAction);
        d->accept();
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

bool FrmMain::eventFilter(QObject* o, QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseMove: {
        auto* widget = qobject_cast<QWidget*>(o);
        const bool onToolbar = widget && (o == Toolbar1_ || widget->parentWidget() == Toolbar1_);
        if (o == txtMain_->viewport() || onToolbar || o == imgPreview_ || o == picFileContainer_ || o == picInfo_) {
            QPointF p = static_cast<QMouseEvent*>(e)->position();
            if (onToolbar && o != Toolbar1_) p = widget->mapTo(Toolbar1_, p); // as the toolbar reports it
            AddMouseEntropy(static_cast<float>(Twips(p.x())), static_cast<float>(Twips(p.y())));
        }
        break;
    }
    case QEvent::FocusIn:
        if ((o == picInfo_ || o == picFileContainer_ || o == picPreview_ || o == picStatus_) && txtMain_->isVisible() &&
            txtMain_->isEnabled())
            txtMain_->setFocus();
        break;
    case QEvent::MouseButtonRelease:
        if (o == imgIcon_ && !ws_.AttachedPath.empty()) OpenAttachedFile(Q(ws_.AttachedPath));
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (o == picPreview_ || o == picFileContainer_) return HandleDrag(o, e);
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(o, e);
}

void FrmMain::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    LayoutMainWindow();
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
    if (saveWindowSettings) saveWindowSettings();
    for (QDialog* d : {frmAbout, frmRead, frmWrite, frmPrintProgress, frmPrintSetup})
        if (d) d->hide();
    QGuiApplication::clipboard()->clear();
    e->accept();
    if (quitOnClose) QCoreApplication::quit();
}

} // namespace quillmark
