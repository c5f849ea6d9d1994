#include "mainwindow/workspace_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMimeDatabase>
#include <QProcess>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <cmath>

#include "platform/files.h"
#include "platform/image_qt.h"
#include "platform/progress_box.h"
#include "platform/qt_text.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "workspace/paths.h"
#include "workspace/text_format.h"

namespace quillmark {

const QString kCarrierPrompt = QStringLiteral("Drag and drop carrier image into the black field...");
const QString kFilePrompt = QStringLiteral("Drag and drop file to this field...");

namespace {

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

WorkspaceView::WorkspaceView(Workspace& ws, FileSystem& files, const MainElements& e,
                             std::function<void()> updateCommands)
    : ws_(ws), files_(files), e_(e), updateCommands_(std::move(updateCommands)) {}

void WorkspaceView::ClearCarrierDisplay() {
    ws_.CarrierPath.clear();
    ws_.CarrierWidth = ws_.CarrierHeight = 0;
    ws_.CarrierReadOnly = false;
    e_.imgPreview->clear();
    e_.imgPreview->hide();
    e_.lblImageFile->setText(kCarrierPrompt);
    e_.lblImageInfo->clear();
    updateCommands_();
}

void WorkspaceView::LoadCarrierImage() {
    if (ws_.CarrierPath.empty()) {
        ClearCarrierDisplay();
        return;
    }
    const QString path = Q(ws_.CarrierPath);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QImage image;
    std::string error;
    const bool ok = QtImageCodec::ReadImage(ws_.CarrierPath, image, error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        UiServices::Message(
            e_.window, QStringLiteral("Failed loading ") + Q(GetFileName(ws_.CarrierPath)) + kCrLf + kCrLf + Q(error),
            MsgButtons::OK, MsgIcon::Critical);
        ClearCarrierDisplay();
        return;
    }
    ws_.CarrierWidth = static_cast<float>(image.width());
    ws_.CarrierHeight = static_cast<float>(image.height());
    const double bitmapKb = 3.0 * ws_.CarrierWidth * ws_.CarrierHeight / 1024.0;
    if (GetExtension(ws_.CarrierPath) != "bmp" && bitmapKb > 1024) {
        UiServices::Message(e_.window,
                            QStringLiteral("Quillmark will save this image as bitmap (bmp).") + Q(ws_.DoubleCrLf) +
                                QStringLiteral("The new file size will be ") + Number(bitmapKb) +
                                QStringLiteral(" Kb."),
                            MsgButtons::OK, MsgIcon::Information);
    }

    // Fit the picture into the black box, keeping its proportions.
    e_.imgPreview->hide();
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
    e_.imgPreview->setGeometry(Px(left), Px(top), std::max(1, Px(w)), std::max(1, Px(h)));
    const qreal dpr = e_.window->devicePixelRatioF();
    QPixmap pixmap =
        QPixmap::fromImage(image.scaled(QSize(Px(w), Px(h)) * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    e_.imgPreview->setPixmap(pixmap);
    e_.imgPreview->show();

    e_.lblImageFile->setText(ShortenPath(path, static_cast<int>(std::lround(Twips(e_.lblImageFile->width())))));
    const QFileInfo info(path);
    QString line = Number(static_cast<double>(info.size()) / 1024.0) + QStringLiteral(" Kb");
    // One rule for the window and the operations: see FileSystem::CarrierReadOnlyReason.
    if (!files_.CarrierReadOnlyReason(S(path)).empty()) {
        line += QStringLiteral(" (Read-Only)");
        ws_.CarrierReadOnly = true;
    } else {
        ws_.CarrierReadOnly = false;
        if (path.right(4).toLower() != QLatin1String(".bmp"))
            line = Number(bitmapKb) + QStringLiteral(" Kb when converted to bitmap");
    }
    e_.lblImageInfo->setText(line);
    updateCommands_();
}

QString WorkspaceView::ShortenPath(const QString& path, int widthTwips) const {
    const QFontMetrics fm = e_.window->fontMetrics();
    return Q(quillmark::ShortenPath(S(path), widthTwips, [&](const std::string& t) {
        return static_cast<int>(std::lround(Twips(fm.horizontalAdvance(Q(t)))));
    }));
}

void WorkspaceView::ShowAttachedFile() {
    if (ws_.AttachedPath.empty()) {
        e_.lblFile->setText(kFilePrompt);
        e_.lblFileInfo->clear();
        e_.imgIcon->clear();
        e_.imgIcon->unsetCursor();
        return;
    }
    const QString path = Q(ws_.AttachedPath);
    e_.lblFile->setText(ShortenPath(path, static_cast<int>(std::lround(Twips(e_.lblFile->width())))));
    const QFileInfo info(path);
    if (info.exists()) e_.lblFileInfo->setText(Number(static_cast<double>(info.size())) + QStringLiteral(" Bytes"));
    e_.imgIcon->setCursor(Qt::PointingHandCursor);
    if (!path.trimmed().isEmpty()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
        QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
        if (icon.isNull())
            icon = e_.window->style()->standardIcon(info.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
        e_.imgIcon->setPixmap(icon.pixmap(32, 32));
        updateCommands_();
    } else {
        e_.imgIcon->clear();
    }
}

void WorkspaceView::OpenAttachedFile(const QString& path) {
    if (path.isEmpty() || !FileExists(S(path))) return;
    // Is any program associated with the file's type? xdg-open would otherwise fail silently.
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime});
    bool associated = true;
    if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit)
        associated = !query.readAllStandardOutput().trimmed().isEmpty();
    if (associated && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    // No program for this type: let the user choose one; the path goes to it as one argument.
    const QString program =
        UiServices::OpenFile(e_.window, QStringLiteral("Open \"%1\" with...").arg(QFileInfo(path).fileName()),
                             QStringLiteral("Programs (*)|*"));
    if (program.isEmpty()) return;
    if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {path}))
        UiServices::Message(e_.window, QStringLiteral("Can 't open or run this file."), MsgButtons::OK,
                            MsgIcon::Information);
}

double WorkspaceView::OuterHeightTwips() const {
    // Title bar and borders as the original frame had them (390 twips), whatever the window manager
    // draws, so the bottom margin is the same on every desktop.
    return Twips(e_.window->height()) + kFrameHeight;
}

void WorkspaceView::LayoutMainWindow() {
    WindowMetrics m;
    m.innerWidth = static_cast<float>(Twips(e_.client->width()));
    m.innerHeight = static_cast<float>(Twips(e_.client->height()));
    m.outerHeight = static_cast<float>(OuterHeightTwips());
    m.toolbarHeight = static_cast<float>(Twips(e_.Toolbar1->sizeHint().height()));
    m.minimized = e_.window->isMinimized();
    const bool horizontal = quillmark::LayoutMainWindow(m, layout_);
    ApplyLayout();
    if (horizontal) {
        if (!ws_.CarrierPath.empty())
            e_.lblImageFile->setText(
                ShortenPath(Q(ws_.CarrierPath), static_cast<int>(std::lround(layout_.lblImageFileWidth))));
        if (!ws_.AttachedPath.empty())
            e_.lblFile->setText(ShortenPath(Q(ws_.AttachedPath), static_cast<int>(std::lround(layout_.lblFileWidth))));
    }
}

int WorkspaceView::LineHeight(const QLabel* label) {
    const QFontMetrics fm(label->font());
    // Capitals with accents may reach above the font's ascent in some fonts.
    const QRect accented = fm.boundingRect(QStringLiteral("\u00dc\u00c5\u00c9\u00d1gjpq"));
    return std::max(fm.ascent() + fm.descent(), accented.height()) + 2;
}

// Places the panels from the layout; labels are at least one line of their font high.
void WorkspaceView::ApplyLayout() {
    const MainLayout& l = layout_;
    const int tbh = e_.Toolbar1->sizeHint().height();
    e_.Toolbar1->setGeometry(0, 0, e_.client->width(), tbh);
    // With a toolbar taller than the design's, the text box would reach under the file field and hide
    // its own horizontal scroll bar there: it ends where the file field begins.
    const int textTop = Px(l.txtMainTop);
    const int textHeight = std::max(0, std::min(Px(l.txtMainHeight), Px(l.picFileContainerTop) - textTop));
    e_.txtMain->setGeometry(0, textTop, Px(l.txtMainWidth), textHeight);
    e_.picFileContainer->setGeometry(0, Px(l.picFileContainerTop), Px(l.picFileContainerWidth),
                                     Px(kPicFileContainerHeight));
    const int fileRow = std::max(Px(195), LineHeight(e_.lblFile));
    e_.lblFile->setGeometry(Px(960), Px(120), Px(l.lblFileWidth), fileRow);
    e_.lblFileInfo->setGeometry(Px(960), Px(120) + fileRow + 2, Px(l.lblFileWidth), fileRow);
    e_.picStatus->setGeometry(0, Px(l.picStatusTop), Px(l.picStatusWidth), Px(kPicStatusHeight));
    e_.lblBytes->setGeometry(Px(120), 0, Px(1695), Px(kPicStatusHeight));
    e_.lblRND->setGeometry(Px(l.lblRNDLeft), 0, Px(kLblRNDWidth), Px(kPicStatusHeight));
    e_.picPreview->setGeometry(0, Px(l.picPreviewTop), Px(kPicPreviewWidth), Px(kPicPreviewHeight));
    e_.picInfo->setGeometry(Px(1560), Px(l.picInfoTop), Px(l.picInfoWidth), Px(kPicInfoHeight));
    const int row = std::max(Px(200), LineHeight(e_.lblImageFile));
    e_.lblImageFile->setGeometry(Px(120), Px(120), Px(l.lblImageFileWidth), row);
    e_.lblImageInfo->setGeometry(Px(120), Px(120) + row + 2, Px(l.lblImageFileWidth), row);
    e_.lblProgress->setGeometry(Px(120), Px(120) + 2 * (row + 2) + 4, Px(l.lblImageFileWidth), row);
    e_.picProgBar->setGeometry(Px(120), Px(120) + 3 * (row + 2) + 6, std::min(Px(3000), Px(l.lblImageFileWidth)),
                               Px(195));
}

void WorkspaceView::EnterBusy() {
    for (QWidget* w : {e_.txtMain, static_cast<QWidget*>(e_.picPreview), static_cast<QWidget*>(e_.picInfo),
                       static_cast<QWidget*>(e_.picFileContainer)})
        w->setEnabled(false);
    for (QMenu* m : {e_.mnuImage, e_.mnuEdit, e_.mnuHelpa})
        m->menuAction()->setEnabled(false);
    e_.Toolbar1->setEnabled(false);
    ws_.Busy = true;
}

void WorkspaceView::LeaveBusy() {
    for (QWidget* w : {e_.txtMain, static_cast<QWidget*>(e_.picPreview), static_cast<QWidget*>(e_.picInfo),
                       static_cast<QWidget*>(e_.picFileContainer)})
        w->setEnabled(true);
    for (QMenu* m : {e_.mnuImage, e_.mnuEdit, e_.mnuHelpa})
        m->menuAction()->setEnabled(true);
    e_.Toolbar1->setEnabled(true);
    ws_.Busy = false;
}

void WorkspaceView::DrawProgressBar(float fraction) {
    e_.picProgBar->Draw(fraction);
}

} // namespace quillmark
