// The main window as start-up creates it, on the offscreen platform with scripted message boxes: the
// carrier and file panels, the settings, the editing commands and their limits, the passphrase
// dialogs, drops, and a whole hide and read through the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "hiding/payload_limits.h"
#include "image_files.h"
#include "mainwindow/icons.h"
#include "mainwindow/main_window.h"
#include "morva/entropy.h"
#include "morva/strong_seal.h"
#include "passphrase/dialogs.h"
#include "platform/image_qt.h"
#include "platform/progress_box.h"
#include "platform/settings.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "posix/files.h"
#include "printing/print_dialogs.h"

namespace quillmark {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Converts a std::string path into the QString that the widgets and Qt's file calls take.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The texts of every message recorded since the last clear, in the order shown, ready to compare
// with a whole expected list.
QStringList ShownTexts() {
    QStringList out;
    for (const ShownMessage& m : UiServices::Shown())
        out << m.text;
    return out;
}

// A 1000-style single-colour picture saved at JPEG quality 80. ASSERT_TRUE here ends only this
// helper, so the caller goes on even when the save failed.
void SaveJpegOfSize(int w, int h, const std::string& path) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(40, 120, 200));
    ASSERT_TRUE(img.save(Q(path), "JPEG", 80)) << path;
}

// A window made by StartUp on a store in a temporary folder, its messages scripted.
class GuiTest : public ::testing::Test {
protected:
    // Every test starts with US English number grouping, recorded message boxes and an empty
    // clipboard. Paste therefore starts disabled, and no clipboard text carries over from an
    // earlier test.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UiServices::Script(true);
        QGuiApplication::clipboard()->clear();
    }
    // Ends any window the test left running, using the same steps a test uses between restarts.
    void TearDown() override { Stop(); }

    // The configuration file inside the test's own temporary folder. Start and every direct
    // ConfigStore in these tests use it.
    QString IniPath() const { return Q(tmp / "quillmark.ini"); }

    // adjust may change what the window is made with.
    void Start(const std::vector<std::pair<QString, QString>>& stored = {},
               const std::function<void(FrmMainParts&)>& adjust = {}) {
        {
            // The seeding QSettings sits in its own block. It is destroyed there, which writes its
            // values to the file, before StartUp opens the same file. Each key goes into the
            // Config group.
            QSettings seed(IniPath(), QSettings::IniFormat);
            for (const auto& [k, v] : stored)
                seed.setValue(QStringLiteral("Config/") + k, v);
        }
        // StartUp gets a ConfigStore on IniPath. quitOnClose is turned off for every window made
        // here, and adjust, when given, may change the parts further.
        app = StartUp(ws, std::make_unique<ConfigStore>(ConfigStore::AtPath(IniPath())), true,
                      [&adjust](FrmMainParts& parts) {
                          parts.quitOnClose = false;
                          if (adjust) adjust(parts);
                      });
        w = app->frmMain.get();
        // Lets the start-up's queued work run before the test looks at the window.
        QApplication::processEvents();
    }

    // Busy and TextChanged are cleared first, so ending the application meets neither the busy
    // refusal nor the unsaved-text question that closing the window raises. Calling Stop again
    // with no application does nothing.
    void Stop() {
        if (!app) return;
        ws.Busy = false;
        ws.TextChanged = false;
        app.reset();
        w = nullptr;
    }

    // A missing label is reported, and an empty text is returned instead of dereferencing null.
    QString Label(const char* name) const {
        auto* l = w->findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(l, nullptr) << name;
        return l ? l->text() : QString();
    }

    TempDir tmp;
    Workspace ws;
    std::unique_ptr<Application> app;
    FrmMain* w = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// The carrier and the attached file

TEST_F(GuiTest, LoadCarrierImageReportsBitmapSizeAndConversion) {
    // The expected sizes match width × height × 3 / 1024, rounded: 1000 × 1000 gives 2929.69,
    // shown as 2,930; 592 × 591 gives 1025.02, shown as 1,025; 591 × 591 gives 1023.28, shown as
    // 1,023. The notice comes for the two JPEGs above 1024 Kb, not for the one just below or for
    // the 732 Kb GIF. A bitmap is not converted and shows its size alone.
    Start();
    const QString notice1000 =
        QStringLiteral("Quillmark will save this image as bitmap (bmp).\r\n\r\nThe new file size will be 2,930 Kb.");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string file;
        QString notice; // "" = none
        QString info;
    } const cases[] = {
        {"1000x1000 JPEG", [](const std::string& p) { SaveJpegOfSize(1000, 1000, p); }, "big.jpg", notice1000,
         QStringLiteral("2,930 Kb when converted to bitmap")},
        {"500x500 GIF", [](const std::string& p) { testing::SaveGif(500, 500, p); }, "small.GIF", QString(),
         QStringLiteral("732 Kb when converted to bitmap")},
        {"592x591 JPEG just above 1024 Kb", [](const std::string& p) { SaveJpegOfSize(592, 591, p); }, "a.jpg",
         QStringLiteral("Quillmark will save this image as bitmap (bmp).\r\n\r\nThe new file size will be 1,025 Kb."),
         QStringLiteral("1,025 Kb when converted to bitmap")},
        {"591x591 JPEG just below", [](const std::string& p) { SaveJpegOfSize(591, 591, p); }, "b.jpg", QString(),
         QStringLiteral("1,023 Kb when converted to bitmap")},
        {"640x800 bitmap", [](const std::string& p) { testing::SaveBmp(testing::PatternCanvas(640, 800), p); }, "c.bmp",
         QString(), QStringLiteral("1,500 Kb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / c.file;
        c.make(path);
        UiServices::Shown().clear();
        // The view reads the carrier from the Workspace, so the path is set there before
        // LoadCarrierImage.
        ws.CarrierPath = path;
        w->view().LoadCarrierImage();
        EXPECT_EQ(ShownTexts(), c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
        EXPECT_EQ(Label("lblImageInfo"), c.info);
        // Files the test made are writable, so none of them is marked read-only.
        EXPECT_FALSE(ws.CarrierReadOnly);
    }
    // 1,536,054 bytes: the 640 × 800 × 3 pixel bytes plus the 54 bytes of the BMP file and info
    // headers.
    EXPECT_EQ(std::filesystem::file_size(tmp / "c.bmp"), 1536054u);
    // The Workspace keeps the size of the last picture loaded, here the bitmap.
    EXPECT_EQ(ws.CarrierWidth, 640);
    EXPECT_EQ(ws.CarrierHeight, 800);
    // Erase is on because the last carrier loaded is a writable bitmap.
    EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("mnuErase"))->isEnabled());
}

// Image > Save Converted Pictures as PNG: off for a new user, remembered, and told when a picture that
// is converted is loaded; an 8-bit truecolour PNG is carried in place and needs no notice either way.
TEST_F(GuiTest, SaveAsPngChoiceIsRememberedAndTold) {
    // The action is looked up anew on each call, because Stop and Start replace the window it
    // belongs to.
    const auto entry = [this] { return w->findChild<QAction*>(QStringLiteral("mnuSaveAsPng")); };
    Start();
    ASSERT_NE(entry(), nullptr);
    EXPECT_TRUE(entry()->isCheckable());
    EXPECT_FALSE(entry()->isChecked());
    EXPECT_FALSE(ws.SaveAsPng);
    // Triggering the checkable entry sets the Workspace flag; the restart that follows shows the
    // choice was stored as well.
    entry()->trigger();
    EXPECT_TRUE(ws.SaveAsPng);
    Stop();
    // A new window reads the choice back from the same configuration file and shows the entry
    // checked.
    Start();
    EXPECT_TRUE(entry()->isChecked());
    EXPECT_TRUE(ws.SaveAsPng);

    struct Case {
        const char* file;
        std::function<void(const std::string&)> make;
        QStringList notices;
    } const cases[] = {
        {"photo.jpg",
         [](const std::string& p) { SaveJpegOfSize(1000, 1000, p); },
         {QStringLiteral("Quillmark will save this image as PNG (png).")}},
        {"shot.png",
         [](const std::string& p) { testing::ToQImage(testing::PatternCanvas(640, 800)).save(Q(p), "PNG"); },
         {}},
    };
    // With PNG saving on, a JPEG gets a PNG notice, its info line ends ", converted to PNG when
    // written", and Read stays off. The 640 by 800 PNG is carried as it is, with no notice and
    // Read on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = tmp / c.file;
        c.make(path);
        UiServices::Shown().clear();
        ws.CarrierPath = path;
        w->view().LoadCarrierImage();
        EXPECT_EQ(ShownTexts(), c.notices);
        EXPECT_EQ(Label("lblImageInfo").endsWith(QStringLiteral(", converted to PNG when written")),
                  !c.notices.isEmpty())
            << Label("lblImageInfo").toStdString();
        EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("mnuRead"))->isEnabled(), c.notices.isEmpty());
    }
    EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("mnuErase"))->isEnabled());
    // Turning the entry off is stored too: after the restart it opens unchecked.
    entry()->trigger();
    EXPECT_FALSE(ws.SaveAsPng);
    Stop();
    Start();
    EXPECT_FALSE(entry()->isChecked());
}

TEST_F(GuiTest, ReadOnlyBitmapIsMarkedAndOnlyReadable) {
    Start();
    const std::string path = tmp / "locked.bmp";
    testing::SaveBmp(testing::PatternCanvas(640, 800), path);
    // Only read permission is left, for the owner, the group and others.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    ws.CarrierPath = path;
    w->view().LoadCarrierImage();
    // The size is followed by "(Read-Only)" and CarrierReadOnly is set. Read stays on, while
    // Erase, which would change the file, is off.
    EXPECT_EQ(Label("lblImageInfo"), QStringLiteral("1,500 Kb (Read-Only)"));
    EXPECT_TRUE(ws.CarrierReadOnly);
    EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("mnuRead"))->isEnabled());
    EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("mnuErase"))->isEnabled());
}

TEST_F(GuiTest, LoadCarrierImageReportsAFileThatIsNoPicture) {
    Start();
    const std::string path = tmp / "x.bmp";
    WriteBytes(path, "just some text, not a picture\n");
    ws.CarrierPath = path;
    w->view().LoadCarrierImage();
    ASSERT_EQ(UiServices::Shown().size(), 1u);
    const ShownMessage& m = UiServices::Shown()[0];
    EXPECT_TRUE(m.text.startsWith(QStringLiteral("Failed loading x.bmp\r\n\r\n"))) << m.text.toStdString();
    // The message must carry a reason after the fixed first line and blank line, not just the
    // file's name.
    EXPECT_GT(m.text.size(), QStringLiteral("Failed loading x.bmp\r\n\r\n").size()) << "no reason given";
    EXPECT_EQ(m.icon, MsgIcon::Critical);
}

TEST_F(GuiTest, AttachedFileShowsItsSizeAndClearFileRestoresThePrompt) {
    Start();
    struct Case {
        const char* file;
        size_t size;
        QString info;
    } const cases[] = {
        {"big.dat", 1234567, QStringLiteral("1,234,567 Bytes")},
        {"empty.dat", 0, QStringLiteral("0 Bytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each file holds c.size copies of 'x', so the info shows exactly that count grouped with
        // commas. The empty file shows "0 Bytes".
        WriteBytes(tmp / c.file, std::string(c.size, 'x'));
        ws.AttachedPath = tmp / c.file;
        w->view().ShowAttachedFile();
        EXPECT_EQ(Label("lblFileInfo"), c.info);
        // Only the end of the label is checked, since the path before the name may be shortened to
        // fit.
        EXPECT_TRUE(Label("lblFile").endsWith(QString::fromLatin1(c.file))) << Label("lblFile").toStdString();
    }
    // Clear File empties the path, puts back the prompt and leaves no size line.
    w->mnuClearFile_Click();
    EXPECT_TRUE(ws.AttachedPath.empty());
    EXPECT_EQ(Label("lblFile"), QStringLiteral("Drag and drop file to this field..."));
    EXPECT_EQ(Label("lblFileInfo"), QString());
}

// ---------------------------------------------------------------------------------------------------
// Settings and start-up

TEST_F(GuiTest, FirstStartUsesTheDesignSizeAndDefaultPrintSettings) {
    // On a first start the window takes the design size of 8130 by 6180 with its frame, and the
    // five print settings take their defaults.
    Start();
    // Twips converts the pixel width back to the stored unit. The frame is added because the
    // stored size includes it.
    EXPECT_EQ(Twips(w->width()) + kFrameWidth, 8130);
    EXPECT_EQ(Twips(w->height()) + kFrameHeight, 6180);
    EXPECT_FALSE(w->isMaximized());
    EXPECT_EQ(ws.PrintTop, 5);
    EXPECT_EQ(ws.PrintBottom, 5);
    EXPECT_EQ(ws.PrintLeft, 5);
    EXPECT_EQ(ws.PrintRight, 5);
    EXPECT_EQ(ws.PrintSize, 11);
}

TEST_F(GuiTest, SavedPlacementComesBack) {
    Start();
    w->resize(600, 450);
    w->move(30, 40);
    QApplication::processEvents();
    // The window is restored to its frame's top left, so that point is taken after events have
    // placed the window.
    const QPoint framePos = w->frameGeometry().topLeft();
    SaveWindowSettings(*w, *app->config);
    // A normal window is stored with state "0", along with its size and place.
    EXPECT_EQ(app->config->Get(QStringLiteral("WindowState"), {}), QStringLiteral("0"));
    EXPECT_EQ(app->config->Get(QStringLiteral("Height"), {}), QStringLiteral("7140")); // 450 px + frame
    EXPECT_EQ(app->config->Get(QStringLiteral("Width"), {}), QStringLiteral("9120"));

    QtImageCodec codec;
    // A second window is made directly from parts, not through StartUp, so that only
    // RestoreWindowSettings decides its size and place.
    FrmMain again(FrmMainParts(ws, codec, Files()));
    RestoreWindowSettings(again, *app->config);
    EXPECT_EQ(again.size(), QSize(600, 450));
    // For a top-level window, pos() is the frame's top left: the same point captured before
    // saving.
    EXPECT_EQ(again.pos(), framePos);
}

TEST_F(GuiTest, AStoredPlacementThatCannotBeSeenOpensOnTheScreen) {
    // The primary screen's available area, without its panels. Every restored window must lie
    // wholly inside it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> stored;
        QSize expectedSize; // empty: the design size
    } const cases[] = {
        {"far off every screen", {{"Left", "600000"}, {"Top", "450000"}, {"Width", "9120"}, {"Height", "7140"}}, {}},
        {"larger than the screen (saved at another scale)",
         {{"Left", "0"},
          {"Top", "0"},
          {"Width", QString::number(Twips(area.width()) * 2)},
          {"Height", QString::number(Twips(area.height()) * 2)}},
         {}},
        {"only a corner showing",
         {{"Left", "-8700"}, {"Top", "-6900"}, {"Width", "9120"}, {"Height", "7140"}},
         QSize(600, 450)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file keeps the keys of an earlier case out of this start.
        std::filesystem::remove(tmp / "quillmark.ini");
        Start(c.stored);
        // The outer rectangle is the client size plus the frame, converted to pixels, placed at
        // the window's position. It must fit inside the area.
        const QRect outer(w->pos(), w->size() + QSize(Px(kFrameWidth), Px(kFrameHeight)));
        EXPECT_TRUE(area.contains(outer))
            << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
        // A placement that cannot be seen, or is larger than the screen, opens at the design size.
        // The one with only a corner showing keeps its 600 by 450 and is moved into view.
        if (c.expectedSize.isEmpty()) {
            EXPECT_EQ(Twips(w->width()) + kFrameWidth, kDesignWidth);
            EXPECT_EQ(Twips(w->height()) + kFrameHeight, kDesignHeight);
        } else {
            EXPECT_EQ(w->size(), c.expectedSize);
        }
        Stop();
    }
}

TEST_F(GuiTest, StoredWindowStateOpensNormalOrMaximised) {
    {
        // State 1 is not restored as minimised. The window opens normal, and 9120 by 7140 gives
        // 600 by 450 pixels.
        SCOPED_TRACE("1 (closed minimised) opens normal with the stored size");
        Start({{"WindowState", "1"}, {"Height", "7140"}, {"Width", "9120"}});
        EXPECT_FALSE(w->isMinimized());
        EXPECT_FALSE(w->isMaximized());
        EXPECT_EQ(w->size(), QSize(600, 450));
        Stop();
    }
    {
        SCOPED_TRACE("2 opens maximised, and saving writes only the state");
        std::filesystem::remove(tmp / "quillmark.ini");
        Start({{"WindowState", "2"}});
        EXPECT_TRUE(w->isMaximized());
        // The file was removed before this start. Saving while maximised writes "2" and leaves the
        // size and place keys absent.
        SaveWindowSettings(*w, *app->config);
        EXPECT_EQ(app->config->Get(QStringLiteral("WindowState"), {}), QStringLiteral("2"));
        // The default "absent" shows whether a key exists at all.
        for (const char* key : {"Height", "Width", "Left", "Top"})
            EXPECT_EQ(app->config->Get(QString::fromLatin1(key), QStringLiteral("absent")), QStringLiteral("absent"))
                << key;
    }
}

TEST_F(GuiTest, StoredPrintSettingsAreReadWhateverTheirCase) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> stored;
        int32_t size, top;
    } const cases[] = {
        {"number then letters", {{"PrintSize", "12abc"}}, 12, 5},
        {"no number", {{"PrintSize", "abc"}}, 0, 5},
        {"other case", {{"printsize", "14"}, {"PRINTTOP", "7"}}, 14, 7},
    };
    // "12abc" reads as 12 and "abc" as 0, as LeadingNumber does. PrintTop keeps its default of 5
    // unless a key stores it, and keys are found whatever their case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tmp / "quillmark.ini");
        Start(c.stored);
        EXPECT_EQ(ws.PrintSize, c.size);
        EXPECT_EQ(ws.PrintTop, c.top);
        Stop();
    }
    // Writing goes to the spelling already stored, not to a second key.
    ConfigStore store = ConfigStore::AtPath(IniPath());
    // The file still holds the last case's "printsize" and "PRINTTOP". Set finds "printsize" and
    // writes there, so the group keeps exactly the two spellings it had.
    store.Set(QStringLiteral("PrintSize"), QStringLiteral("9"));
    store.Sync();
    QSettings raw(IniPath(), QSettings::IniFormat);
    raw.beginGroup(QStringLiteral("Config"));
    EXPECT_EQ(raw.childKeys(), (QStringList{QStringLiteral("PRINTTOP"), QStringLiteral("printsize")}));
    // Reading with a third spelling finds the value just written.
    EXPECT_EQ(store.Get(QStringLiteral("printSIZE"), {}), QStringLiteral("9"));
}

// The write dialog's Strong protection box: off for a new user, remembered when Write confirms it,
// not when the dialog is cancelled.
TEST_F(GuiTest, StrongProtectionChoiceIsRemembered) {
    // Opens the write dialog without exec and records whether the box was checked on opening. It
    // then sets the box, types a matching passphrase and presses Save or Cancel. The return value
    // is the box as the dialog first showed it.
    auto write = [this](bool strong, bool confirm) {
        QDialog* d = w->frmWrite();
        d->show();
        QApplication::processEvents();
        auto* box = d->findChild<QCheckBox*>(QStringLiteral("chkStrong"));
        EXPECT_NE(box, nullptr);
        const bool shown = box && box->isChecked();
        if (box) box->setChecked(strong);
        d->findChild<QLineEdit*>(QStringLiteral("txtKey"))->setText(QStringLiteral("Tr0ub4dor"));
        d->findChild<QLineEdit*>(QStringLiteral("txtConfirm"))->setText(QStringLiteral("Tr0ub4dor"));
        // The dialog is only shown, not run modally, so the click returns at once and the
        // Workspace can be checked right after it.
        QTest::mouseClick(d->findChild<QPushButton*>(confirm ? "cmdSave" : "cmdCancel"), Qt::LeftButton);
        return shown;
    };
    Start();
    EXPECT_FALSE(ws.StrongProtection);
    // A new user sees the box off. Confirming with the box checked sets StrongProtection.
    EXPECT_FALSE(write(true, true));
    EXPECT_TRUE(ws.StrongProtection);
    // After the restart the choice is read back from the configuration file.
    Stop();

    Start();
    EXPECT_TRUE(ws.StrongProtection);
    EXPECT_TRUE(write(false, false)); // cancelled: neither the Workspace nor the store changes
    EXPECT_TRUE(ws.StrongProtection);
    Stop();
    Start();
    EXPECT_TRUE(ws.StrongProtection);
}

TEST_F(GuiTest, NonNumericHeightFallsBackToTheDefault) {
    // A height that is not a number falls back to the design height. The valid width of 9120 still
    // gives 600 pixels, as in SavedPlacementComesBack.
    Start({{"Height", "tall"}, {"Width", "9120"}});
    EXPECT_EQ(Twips(w->height()) + kFrameHeight, 6180);
    EXPECT_EQ(w->width(), 600);
}

TEST_F(GuiTest, HelpReportsAMissingFile) {
    Start();
    // A help file that does not exist gives one critical message. An existing one opens a dialog
    // named frmHelp and shows no message.
    ShowHelp(*w, Q(tmp / "missing.html"));
    ASSERT_EQ(UiServices::Shown().size(), 1u);
    EXPECT_EQ(UiServices::Shown()[0].text, QStringLiteral("Helpfile not found"));
    EXPECT_EQ(UiServices::Shown()[0].icon, MsgIcon::Critical);

    UiServices::Shown().clear();
    WriteBytes(tmp / "help.html", "<html><body><p>Quillmark help page</p></body></html>");
    ShowHelp(*w, Q(tmp / "help.html"));
    EXPECT_TRUE(UiServices::Shown().empty());
    EXPECT_NE(w->findChild<QDialog*>(QStringLiteral("frmHelp")), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Editing commands and the length limit

// 32000 stored characters: the line break counts two.
QString FullText() {
    // 31000 + 998 letters and one line break make 31999 characters. They fill 31000 + 2 + 998 =
    // 32000 places, exactly kMaxTextLength.
    return QString(31000, QLatin1Char('a')) + QLatin1Char('\n') + QString(998, QLatin1Char('b'));
}

// At the limit, keys that remove or only copy work without a warning: Backspace and Delete take
// one place, Ctrl+X takes three, Ctrl+C takes none. Any key that adds is refused with the warning,
// even a printable key that would replace a three-character selection. This covers a printable
// key, Enter and Ctrl+V. Ctrl+A warns too, yet still selects everything.
TEST_F(GuiTest, KeysAtTheTextLimit) {
    Start();
    MainTextEdit* txt = w->txtMain();
    ASSERT_EQ(MainTextEdit::StoredLength(FullText()), kMaxTextLength);
    const QString warning = QStringLiteral("Maximum lenght of text is reached.");
    struct Case {
        const char* name;
        int selectAtEnd; // characters selected before the cursor at the end; -1 = cursor at the start
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool warned;
        int storedAfter;
    } const cases[] = {
        {"Backspace", 0, Qt::Key_Backspace, Qt::NoModifier, false, 31999},
        {"Ctrl+C", 3, Qt::Key_C, Qt::ControlModifier, false, 32000},
        {"Ctrl+X", 3, Qt::Key_X, Qt::ControlModifier, false, 31997},
        {"Delete", -1, Qt::Key_Delete, Qt::NoModifier, false, 31999},
        {"printable key", 0, Qt::Key_X, Qt::NoModifier, true, 32000},
        {"printable key over a selection", 3, Qt::Key_X, Qt::NoModifier, true, 32000},
        {"Enter", 0, Qt::Key_Return, Qt::NoModifier, true, 32000},
        {"Ctrl+V", 0, Qt::Key_V, Qt::ControlModifier, true, 32000},
        {"Ctrl+A", 0, Qt::Key_A, Qt::ControlModifier, true, 32000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in every case, since Ctrl+C and Ctrl+X replace it.
        QGuiApplication::clipboard()->setText(QStringLiteral("zz"));
        txt->setPlainText(FullText());
        // A negative selectAtEnd puts the cursor at the start, where Delete has a character in
        // front of it.
        txt->moveCursor(c.selectAtEnd < 0 ? QTextCursor::Start : QTextCursor::End);
        QTextCursor cur = txt->textCursor();
        // Moving left from the end with the anchor kept selects the last three characters, "bbb".
        if (c.selectAtEnd > 0) cur.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, c.selectAtEnd);
        txt->setTextCursor(cur);
        UiServices::Shown().clear();
        QTest::keyClick(txt, c.key, c.mods);
        EXPECT_EQ(ShownTexts(), c.warned ? QStringList{warning} : QStringList());
        if (c.warned) {
            EXPECT_EQ(UiServices::Shown()[0].icon, MsgIcon::Exclamation);
        }
        EXPECT_EQ(txt->StoredLength(), c.storedAfter);
        // Both Ctrl+C and Ctrl+X put the three selected characters on the clipboard.
        if (c.mods == Qt::ControlModifier && (c.key == Qt::Key_C || c.key == Qt::Key_X)) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bbb"));
        }
        if (c.mods == Qt::ControlModifier && c.key == Qt::Key_A) {
            // Ctrl+A selects the whole text, line break included, although it raised the warning.
            EXPECT_EQ(txt->textCursor().selectedText().size(), FullText().size());
        }
    }
}

// X11 attaches a DEL character to the Delete key; it is still no character for the key rule.
TEST_F(GuiTest, DeleteWithItsDelCharacterWorksAtTheLimit) {
    Start();
    MainTextEdit* txt = w->txtMain();
    txt->setPlainText(FullText());
    txt->moveCursor(QTextCursor::Start);
    // The key arrives carrying the DEL character as its text. It is still handled as Delete: one
    // character goes, without a warning.
    QTest::sendKeyEvent(QTest::Press, txt, Qt::Key_Delete, QString(QChar(0x7F)), Qt::NoModifier);
    EXPECT_TRUE(UiServices::Shown().empty());
    EXPECT_EQ(txt->StoredLength(), kMaxTextLength - 1);
}

TEST_F(GuiTest, CtrlPDoesNotPrintWhileBusy) {
    Start();
    // With a printer present and text in the box, Print is enabled. UpdateCommands applies that
    // before the window enters the busy state.
    ws.PrinterPresent = true;
    w->txtMain()->setPlainText(QStringLiteral("text"));
    w->UpdateCommands();
    w->view().EnterBusy();
    bool printed = false;
    // The print progress dialog's finished signal would show that a print had started.
    QObject::connect(w->frmPrintProgress(), &QDialog::finished, [&] { printed = true; });
    w->mnuPrint_Click();
    EXPECT_FALSE(printed);
    EXPECT_FALSE(w->frmPrintProgress()->isVisible());
    // Leaves the busy state again, so the test ends with a usable window.
    w->view().LeaveBusy();
}

TEST_F(GuiTest, BelowTheLimitCtrlASelectsAllWithoutWarning) {
    Start();
    MainTextEdit* txt = w->txtMain();
    txt->setPlainText(QStringLiteral("some text"));
    QTest::keyClick(txt, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(UiServices::Shown().empty());
    EXPECT_EQ(txt->textCursor().selectedText(), QStringLiteral("some text"));
}

TEST_F(GuiTest, TextThatWouldCrossTheLimitIsCutToFitAndTheCutIsTold) {
    Start();
    MainTextEdit* txt = w->txtMain();
    const QString warning = QStringLiteral("Maximum lenght of text is reached.");
    // The warning plus the number of characters left out, grouped as FormatNumber does, e.g.
    // "8,005".
    auto leftOut = [&](const char* n) {
        return QStringList{warning + QStringLiteral("\r\n\r\n") + QString::fromLatin1(n) +
                           QStringLiteral(" characters did not fit and were left out.")};
    };
    struct Case {
        const char* name;
        int before;
        QString clipboard, inserted;
        bool byKey;
        QStringList shown;
    } const cases[] = {
        {"paste command", 31995, QStringLiteral("0123456789"), QStringLiteral("01234"), false, leftOut("5")},
        {"Ctrl+V", 31995, QStringLiteral("0123456789"), QStringLiteral("01234"), true, leftOut("5")},
        {"a line break needs two places", 31997, QStringLiteral("ab\ncd"), QStringLiteral("ab"), false, leftOut("3")},
        {"CR LF from the clipboard is one line break",
         31990,
         QStringLiteral("ab\r\ncd"),
         QStringLiteral("ab\ncd"),
         false,
         {}},
        {"40,005 characters into an empty box", 0, QString(40005, QLatin1Char('x')), QString(32000, QLatin1Char('x')),
         true, leftOut("8,005")},
    };
    // At 31995, "0123456789" has room for 5 places. At 31997, "ab" fits (31999), but the line
    // break needs two places with one left, so "\n", "c" and "d" are the three left out.
    // "ab\r\ncd" at 31990 needs 2 + 2 + 2 = 6 of the 10 free places and goes in whole, its CR LF
    // becoming one break. 40,005 characters into an empty box keep 32,000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box holds only 'a's, so mid(c.before) is exactly what the paste added.
        txt->setPlainText(QString(c.before, QLatin1Char('a')));
        txt->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(c.clipboard);
        UiServices::Shown().clear();
        if (c.byKey)
            QTest::keyClick(txt, Qt::Key_V, Qt::ControlModifier);
        else
            w->mnuPaste_Click();
        EXPECT_EQ(txt->toPlainText().mid(c.before), c.inserted);
        // Whatever is pasted, the stored length never passes the limit.
        EXPECT_LE(txt->StoredLength(), kMaxTextLength);
        EXPECT_EQ(ShownTexts(), c.shown);
    }
    {
        SCOPED_TRACE("drop");
        // A drop at 31998 has room for two of the four characters, so two are reported left out.
        txt->setPlainText(QString(31998, QLatin1Char('a')));
        txt->moveCursor(QTextCursor::End);
        UiServices::Shown().clear();
        QMimeData data;
        data.setText(QStringLiteral("1234"));
        // Dropping at the cursor's rectangle puts the text at the end, after the 'a's.
        const QPoint at = txt->cursorRect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(txt->viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(txt->viewport(), &drop);
        EXPECT_EQ(txt->StoredLength(), 32000);
        EXPECT_EQ(ShownTexts(), leftOut("2"));
    }
    {
        SCOPED_TRACE("input method");
        // An input method committing three accented letters at 31999 has room for one of them.
        txt->setPlainText(QString(31999, QLatin1Char('a')));
        txt->moveCursor(QTextCursor::End);
        UiServices::Shown().clear();
        QInputMethodEvent e;
        e.setCommitString(QStringLiteral("\u00e9\u00e8\u00ea"));
        QApplication::sendEvent(txt, &e);
        EXPECT_EQ(txt->StoredLength(), 32000);
        EXPECT_EQ(ShownTexts(), leftOut("2"));
    }
    {
        SCOPED_TRACE("text read from a carrier");
        UiServices::Shown().clear();
        // Text set from a read carrier goes through the same cut: 33000 characters keep 32000, and
        // the message counts 1,000 left out.
        txt->SetTextWithinLimit(QString(33000, QLatin1Char('b')));
        EXPECT_EQ(txt->Text(), QString(32000, QLatin1Char('b')));
        EXPECT_EQ(ShownTexts(), leftOut("1,000"));
    }
    // One place left: Enter would need two and is refused with the warning.
    txt->setPlainText(QString(31999, QLatin1Char('a')));
    txt->moveCursor(QTextCursor::End);
    UiServices::Shown().clear();
    // With one place free, Enter is refused with the plain warning, with no count, since no part
    // of it went in.
    QTest::keyClick(txt, Qt::Key_Return);
    EXPECT_EQ(txt->StoredLength(), 31999);
    EXPECT_EQ(ShownTexts(), QStringList{warning});
    UiServices::Shown().clear();
    // The single free place still takes a printable character, reaching 32000 without a warning.
    QTest::keyClick(txt, Qt::Key_Z);
    EXPECT_EQ(txt->StoredLength(), 32000);
    EXPECT_TRUE(UiServices::Shown().empty());
}

TEST_F(GuiTest, TypingCountsBytesAndMarksTheTextChanged) {
    Start();
    MainTextEdit* txt = w->txtMain();
    EXPECT_FALSE(ws.TextChanged);
    EXPECT_FALSE(w->ToolbarButton(QStringLiteral("undo"))->isEnabled());
    // After Start the undo button is off. Typing one key after setPlainText enables it and marks
    // the text changed.
    txt->setPlainText(QString(12344, QLatin1Char('a')));
    txt->moveCursor(QTextCursor::End);
    QTest::keyClick(txt, Qt::Key_X);
    EXPECT_TRUE(ws.TextChanged);
    // 12344 + 1 = 12345 characters, shown with a comma.
    EXPECT_EQ(Label("lblBytes"), QStringLiteral("12,345 Bytes Text"));
    EXPECT_TRUE(w->ToolbarButton(QStringLiteral("undo"))->isEnabled());
    txt->setPlainText(QStringLiteral("ab\ncd"));
    // "ab\ncd" counts six bytes, because the line break takes two.
    EXPECT_EQ(Label("lblBytes"), QStringLiteral("6 Bytes Text"));
}

TEST_F(GuiTest, ClearAllAsksAboutUnsavedTextAndClearsEverything) {
    Start();
    const std::string carrier = tmp / "c.bmp";
    testing::SaveBmp(testing::PatternCanvas(40, 30), carrier);
    ws.CarrierPath = carrier;
    w->view().LoadCarrierImage();
    WriteBytes(tmp / "f.txt", "file");
    ws.AttachedPath = tmp / "f.txt";
    // A carrier, an attached file, a passphrase and changed text are all set, so Clear All has
    // something of each to clear.
    w->view().ShowAttachedFile();
    ws.Passphrase = "abcde";
    w->txtMain()->setPlainText(QStringLiteral("unsaved"));
    ASSERT_TRUE(ws.TextChanged);

    // No keeps everything, and the answer is recorded in LastAnswer.
    UiServices::NextAnswers() = {kAnswerNo};
    w->mnuClearAll_Click();
    ASSERT_EQ(UiServices::Shown().size(), 1u);
    EXPECT_EQ(
        UiServices::Shown()[0].text,
        QStringLiteral("The changes to the text are not saved.\r\n\r\nDo you want to clear image and text anyway?"));
    EXPECT_EQ(UiServices::Shown()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(w->txtMain()->toPlainText(), QStringLiteral("unsaved"));
    EXPECT_EQ(ws.CarrierPath, carrier);
    EXPECT_EQ(ws.LastAnswer, "7");

    UiServices::NextAnswers() = {kAnswerYes};
    // Yes clears the text, carrier, file and passphrase, marks the text unchanged and brings back
    // both prompts. Read goes off along with the carrier.
    w->mnuClearAll_Click();
    EXPECT_EQ(w->txtMain()->toPlainText(), QString());
    EXPECT_TRUE(ws.CarrierPath.empty());
    EXPECT_TRUE(ws.AttachedPath.empty());
    EXPECT_TRUE(ws.Passphrase.empty());
    EXPECT_FALSE(ws.TextChanged);
    EXPECT_EQ(Label("lblImageFile"), QStringLiteral("Drag and drop carrier image into the black field..."));
    EXPECT_EQ(Label("lblImageInfo"), QString());
    EXPECT_EQ(Label("lblFile"), QStringLiteral("Drag and drop file to this field..."));
    EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("mnuRead"))->isEnabled());

    // Nothing unsaved: no question.
    UiServices::Shown().clear();
    // After the clear nothing is unsaved, so no question is asked.
    w->mnuClearAll_Click();
    EXPECT_TRUE(UiServices::Shown().empty());
}

// Unlike Clear All, Clear Text leaves TextChanged set after a Yes, and the byte count shows 0.
TEST_F(GuiTest, ClearTextLeavesTheTextMarkedChanged) {
    Start();
    w->txtMain()->setPlainText(QStringLiteral("abc"));
    UiServices::NextAnswers() = {kAnswerYes};
    w->mnuClearText_Click();
    EXPECT_EQ(ShownTexts(),
              QStringList{QStringLiteral(
                  "The changes to the text are not saved.\r\n\r\nDo you want to clear the text anyway?")});
    EXPECT_EQ(w->txtMain()->toPlainText(), QString());
    EXPECT_TRUE(ws.TextChanged);
    EXPECT_EQ(Label("lblBytes"), QStringLiteral("0 Bytes Text"));
}

TEST_F(GuiTest, EraseAsksFirstAndNoLeavesTheFile) {
    Start();
    const std::string carrier = tmp / "holiday.bmp";
    testing::SaveBmp(testing::PatternCanvas(40, 30), carrier);
    // The bytes before the command; No must leave the carrier byte for byte as it was.
    const std::string before = ReadBytes(carrier);
    ws.CarrierPath = carrier;
    UiServices::NextAnswers() = {kAnswerNo};
    w->mnuErase_Click();
    ASSERT_EQ(UiServices::Shown().size(), 1u);
    // The question names the file only, not its folder.
    EXPECT_EQ(UiServices::Shown()[0].text,
              QStringLiteral("Are you sure you want to erase all data in \"holiday.bmp\" ?"));
    EXPECT_EQ(UiServices::Shown()[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(UiServices::Shown()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(ws.LastAnswer, "7");
    EXPECT_EQ(ReadBytes(carrier), before);
}

// A codec whose decoding throws, as memory running out or a fault in a library would.
class ThrowingCodec : public ImageCodec {
public:
    // Each case sets this to throw. DecodeImage calls it first, so the return false below is
    // reached only when fail returns normally.
    std::function<void()> fail;
    bool DecodeImage(const std::string&, CarrierCanvas&, std::string&) override {
        fail();
        return false;
    }
};

// A passphrase dialog that answers at once.
class AnsweringDialog : public QDialog {
public:
    // Stands in for a passphrase dialog. exec() stores a passphrase, clears DialogCancelled and
    // returns Accepted at once, so the operation goes straight on to decoding.
    AnsweringDialog(Workspace& ws, QWidget* parent) : QDialog(parent), ws_(ws) {}
    int exec() override {
        ws_.Passphrase = "Tr0ub4dor";
        ws_.DialogCancelled = false;
        return Accepted;
    }

private:
    Workspace& ws_;
};

// What escapes an operation ends as a failure of that run: its message, then a window that is no
// longer busy, with its commands, an empty progress panel and the normal pointer.
TEST_F(GuiTest, AnOperationThatThrowsIsReportedAndLeavesTheWindowUsable) {
    // The window is built directly from parts, so every decode during a read, write or erase goes
    // through ThrowingCodec.
    ThrowingCodec codec;
    FrmMainParts parts(ws, codec, Files());
    // Both dialog factories return an AnsweringDialog parented to the window.
    parts.read = [this](FrmMain& win) { return new AnsweringDialog(ws, &win); };
    parts.write = [this](FrmMain& win) { return new AnsweringDialog(ws, &win); };
    parts.quitOnClose = false;
    FrmMain win(std::move(parts));
    win.show();
    const std::string carrier = tmp / "holiday.bmp";
    testing::SaveBmp(testing::PatternCanvas(40, 30), carrier);
    win.txtMain()->setPlainText(QStringLiteral("a note"));
    ws.CarrierPath = carrier;
    win.view().LoadCarrierImage(); // through Qt, not the codec
    ASSERT_TRUE(win.findChild<QAction*>(QStringLiteral("mnuWrite"))->isEnabled());

    struct Case {
        const char* name;
        std::function<void()> fail;
        std::function<void()> command;
        QString message;
    } const cases[] = {
        {"read out of memory", [] { throw std::bad_alloc(); }, [&] { win.mnuRead_Click(); },
         QStringLiteral("Failed reading data from holiday.bmp\r\n\r\nNot enough memory")},
        {"write stopped by a library's exception", [] { throw std::length_error("vector::reserve"); },
         [&] { win.mnuWrite_Click(); }, QStringLiteral("Failed writing data to holiday.bmp\r\n\r\nvector::reserve")},
        {"erase stopped by something that is no std::exception", [] { throw 42; },
         [&] {
             UiServices::NextAnswers() = {kAnswerYes};
             win.mnuErase_Click();
         },
         QStringLiteral("Failed erasing data from holiday.bmp\r\n\r\nAn unexpected error occurred")},
    };
    // A std::bad_alloc becomes "Not enough memory", any other std::exception shows its what()
    // text, and anything else becomes "An unexpected error occurred". Each follows the command's
    // own first line and a blank line, with a critical icon.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiServices::Shown().clear();
        // The carrier is set again before each command.
        ws.CarrierPath = carrier;
        codec.fail = c.fail;
        c.command();
        ASSERT_FALSE(UiServices::Shown().empty());
        EXPECT_EQ(UiServices::Shown().back().text, c.message);
        EXPECT_EQ(UiServices::Shown().back().icon, MsgIcon::Critical);
        // After the failure the busy state, the override cursor, the disabled widgets and menus,
        // the progress panel and its caption are all undone, and Write is on again.
        EXPECT_FALSE(ws.Busy);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(win.txtMain()->isEnabled());
        EXPECT_TRUE(win.findChild<QToolBar*>(QStringLiteral("Toolbar1"))->isEnabled());
        for (const char* menu : {"mnuImage", "mnuEdit", "mnuHelpa"})
            EXPECT_TRUE(win.findChild<QMenu*>(QString::fromLatin1(menu))->menuAction()->isEnabled()) << menu;
        EXPECT_TRUE(win.findChild<QAction*>(QStringLiteral("mnuWrite"))->isEnabled());
        EXPECT_FALSE(win.findChild<QWidget*>(QStringLiteral("picProgBar"))->isVisibleTo(&win));
        EXPECT_EQ(win.findChild<QLabel*>(QStringLiteral("lblProgress"))->text(), QString());
    }
    // Marked unchanged before the window on the stack is destroyed at the end of the test.
    ws.TextChanged = false;
}

TEST_F(GuiTest, ClosingIsRefusedWhileBusyAndAsksAboutUnsavedText) {
    bool saved = false;
    // saveWindowSettings is replaced, so the test can see whether closing saved the window's
    // settings.
    Start({}, [&](FrmMainParts& parts) { parts.saveWindowSettings = [&](FrmMain&) { saved = true; }; });
    ws.Busy = true;
    // While busy, the window refuses to close and shows nothing.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(UiServices::Shown().empty());
    ws.Busy = false;

    w->txtMain()->setPlainText(QStringLiteral("unsaved"));
    UiServices::NextAnswers() = {kAnswerNo};
    // With unsaved text, No keeps the window open and nothing is saved.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(ShownTexts(),
              QStringList{QStringLiteral(
                  "The changes to the text are not saved.\r\n\r\nDo you want to close the program anyway?")});
    EXPECT_FALSE(saved);

    UiServices::NextAnswers() = {kAnswerYes};
    // Yes closes the window, and its settings are saved.
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(saved);
}

// ---------------------------------------------------------------------------------------------------
// Drops

TEST(AcceptsCarrierDrop, OnlyNamesOfTheReadPictureForms) {
    // Only the last extension counts, in any letter case. ".bmp.txt" is refused, a name that is
    // just "png" has no extension, and a folder ending in ".png" does not make its file a picture.
    // PPM is not among the accepted forms.
    struct Case {
        const char* path;
        bool accepted;
    } const cases[] = {
        {"/p/Photo.JPG", true},  {"/p/x.bmp", true},  {"/p/x.GIF", true},  {"/p/x.jpeg", true}, {"/p/x.png", true},
        {"/p/x.WebP", true},     {"/p/x.heic", true}, {"/p/x.HEIF", true}, {"/p/x.tif", true},  {"/p/x.tiff", true},
        {"/p/x.bmp.txt", false}, {"/p/x.ppm", false}, {"/p/png", false},   {"/p.png/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AcceptsCarrierDrop(QString::fromLatin1(c.path)), c.accepted);
    }
}

// Sends a drag entering zone, and when accepted the drop; returns whether the drag was accepted.
bool DragAndDrop(QWidget* zone, const QList<QUrl>& urls) {
    // The drop is sent only when the enter event was accepted, since a real drag ends there
    // otherwise. The return value says whether it was accepted.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    EXPECT_TRUE(drop.isAccepted());
    return true;
}

TEST_F(GuiTest, DroppedFilesGoToTheirFields) {
    Start();
    QList<QUrl> files;
    for (const char* name : {"first.txt", "second.txt", "third.txt"}) {
        // Each file holds its own name, so "first.txt" is 9 bytes.
        WriteBytes(tmp / name, name);
        files << QUrl::fromLocalFile(Q(tmp / name));
    }
    auto* fileField = w->findChild<QWidget*>(QStringLiteral("picFileContainer"));
    auto* preview = w->findChild<QWidget*>(QStringLiteral("picPreview"));
    ASSERT_NE(fileField, nullptr);
    ASSERT_NE(preview, nullptr);

    // Of the three files dropped on the file field, only the first is attached.
    EXPECT_TRUE(DragAndDrop(fileField, files));
    EXPECT_EQ(ws.AttachedPath, tmp / "first.txt");
    EXPECT_EQ(Label("lblFileInfo"), QStringLiteral("9 Bytes"));

    const std::string ppm = tmp / "x.ppm";
    QImage(8, 8, QImage::Format_RGB32).save(Q(ppm), "PPM");
    // A PPM is refused when the drag enters, so no drop follows: no carrier is set and no message
    // is shown.
    EXPECT_FALSE(DragAndDrop(preview, {QUrl::fromLocalFile(Q(ppm))}));
    EXPECT_TRUE(ws.CarrierPath.empty());
    EXPECT_TRUE(UiServices::Shown().empty());

    const std::string bmp = tmp / "drop.bmp";
    testing::SaveBmp(testing::PatternCanvas(40, 30), bmp);
    // A bitmap is accepted and loaded at once, with its width recorded.
    EXPECT_TRUE(DragAndDrop(preview, {QUrl::fromLocalFile(Q(bmp))}));
    EXPECT_EQ(ws.CarrierPath, bmp);
    EXPECT_EQ(ws.CarrierWidth, 40);

    // Text without files is no file.
    QMimeData text;
    text.setText(QStringLiteral("words"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fileField, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// ---------------------------------------------------------------------------------------------------
// Passphrase dialogs, shown without exec and driven by keys and clicks

class DialogTest : public ::testing::Test {
protected:
    // Dialogs here are made directly on a local Workspace, with no main window, and their message
    // boxes are recorded.
    void SetUp() override { UiServices::Script(true); }
    // Finds a named child of type T. A missing one is reported and null is returned.
    template <class T> T* Child(QWidget* d, const char* name) {
        T* c = d->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Shows d and lets its focus handling (select-all on focus) run before the test types.
    static void Show(QDialog* d) {
        d->show();
        QApplication::processEvents();
    }
    Workspace ws;
};

TEST_F(DialogTest, FrmWriteAcceptsAGoodMatchingPassphrase) {
    FrmWrite d(ws, nullptr);
    Show(&d);
    auto* key = Child<QLineEdit>(&d, "txtKey");
    auto* confirm = Child<QLineEdit>(&d, "txtConfirm");
    auto* save = Child<QPushButton>(&d, "cmdSave");
    // Four characters keep Save off, and the fifth enables it.
    QTest::keyClicks(key, QStringLiteral("abcd"));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(key, QStringLiteral("e"));
    EXPECT_TRUE(save->isEnabled());
    QTest::keyClicks(confirm, QStringLiteral("abcde"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(UiServices::Shown().empty());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    // Accepting stores the key in the Workspace and leaves DialogCancelled false.
    EXPECT_EQ(ws.Passphrase, "abcde");
    EXPECT_FALSE(ws.DialogCancelled);
}

TEST_F(DialogTest, FrmWriteRefusesWeakOrMismatchedPassphrases) {
    FrmWrite d(ws, nullptr);
    auto* key = Child<QLineEdit>(&d, "txtKey");
    auto* confirm = Child<QLineEdit>(&d, "txtConfirm");
    auto* save = Child<QPushButton>(&d, "cmdSave");
    struct Case {
        const char *key, *confirm;
        QString message;
    } const cases[] = {
        {"ababab", "ababab", QStringLiteral("Passphrase too short or contains repetitions.")},
        {"abcde", "abcdf", QStringLiteral("Passphrase and confirmation do not match.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The same dialog is shown again for each case. Show lets the key field select its text on
        // focus, and typing in the key also empties the confirmation, so each case's text replaces
        // the last one's.
        Show(&d);
        UiServices::Shown().clear();
        QTest::keyClicks(key, QString::fromLatin1(c.key));
        QTest::keyClicks(confirm, QString::fromLatin1(c.confirm));
        // "ababab" has six characters, so Save is enabled and the rating is only checked when it
        // is pressed. Each refusal keeps the dialog open and the Workspace passphrase empty.
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ(ShownTexts(), QStringList{c.message});
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(ws.Passphrase.empty());
        d.hide();
    }
}

// Typing into the key field after both are filled empties the confirmation, so a changed key must
// be confirmed again.
TEST_F(DialogTest, FrmWriteTypingTheKeyEmptiesTheConfirmation) {
    FrmWrite d(ws, nullptr);
    Show(&d);
    auto* key = Child<QLineEdit>(&d, "txtKey");
    auto* confirm = Child<QLineEdit>(&d, "txtConfirm");
    QTest::keyClicks(key, QStringLiteral("abcde"));
    QTest::keyClicks(confirm, QStringLiteral("abcde"));
    QTest::keyClicks(key, QStringLiteral("f"));
    EXPECT_EQ(key->text(), QStringLiteral("abcdef"));
    EXPECT_EQ(confirm->text(), QString());
}

// A stored passphrase fills both fields, so Save is enabled at once and accepting keeps the
// passphrase.
TEST_F(DialogTest, FrmWriteOpensWithTheStoredPassphrase) {
    ws.Passphrase = "secret1";
    FrmWrite d(ws, nullptr);
    Show(&d);
    EXPECT_EQ(Child<QLineEdit>(&d, "txtKey")->text(), QStringLiteral("secret1"));
    EXPECT_EQ(Child<QLineEdit>(&d, "txtConfirm")->text(), QStringLiteral("secret1"));
    auto* save = Child<QPushButton>(&d, "cmdSave");
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(ws.Passphrase, "secret1");
}

// The write dialog measures the carrier aside and says, per form, how much it hides with little risk
// of detection; a payload beyond the checked form's size turns the notice into a warning.
TEST_F(DialogTest, FrmWriteWarnsWhenThePayloadIsBeyondTheLowRiskSize) {
    TempDir tmp;
    const std::string carrier = tmp / "photo.bmp";
    CarrierCanvas noisy(300, 200);
    // The pixels are filled from a linear congruential sequence to make a noisy carrier. The
    // limits are measured here on the same canvas that is saved as the carrier.
    uint32_t state = 1;
    for (uint8_t& v : noisy.Bgr)
        v = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    testing::SaveBmp(noisy, carrier);
    const PayloadLimits limits = MeasurePayloadLimits(noisy);
    // The strong form must hide more than the plain form with little risk, or the case below has
    // no payload between the two.
    ASSERT_GT(limits.StrongLowRisk, limits.PlainLowRisk);
    ws.CarrierPath = carrier;
    // Halfway between the two limits: within the strong size, beyond the plain one.
    ws.PayloadEstimate = (limits.StrongLowRisk + limits.PlainLowRisk) / 2;
    FrmWrite d(ws, nullptr);
    Show(&d);
    auto* notice = Child<QLabel>(&d, "lblDetect");
    auto* strong = Child<QCheckBox>(&d, "chkStrong");
    QElapsedTimer waited;
    // The measurement runs apart from the dialog. The loop waits up to 20 seconds while the notice
    // still starts with "Measuring".
    waited.start();
    while (notice->text().startsWith(QStringLiteral("Measuring")) && waited.elapsed() < 20000)
        QTest::qWait(20);
    const QColor red(176, 0, 0);
    // With Strong checked the payload fits: the notice starts "About ", does not say "more than",
    // and keeps its normal colour.
    strong->setChecked(true);
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("About "))) << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains(QStringLiteral("more than"))) << notice->text().toStdString();
    EXPECT_NE(notice->palette().color(QPalette::WindowText), red);
    // With Strong off the payload is beyond the plain limit: the notice says how much hides with
    // little risk and turns red (176, 0, 0).
    strong->setChecked(false);
    EXPECT_TRUE(
        notice->text().contains(QStringLiteral(": more than this picture hides with little risk of detection (about ")))
        << notice->text().toStdString();
    EXPECT_EQ(notice->palette().color(QPalette::WindowText), red);
}

// A carrier decoded from a JPEG, and a JPEG itself, has no low-risk size in either form: the notice says
// so in red within the label's four lines, the whole reason in its tooltip.
TEST_F(DialogTest, FrmWriteTellsAJpegBornPictureNoSizeIsSafe) {
    TempDir tmp;
    const std::string jpeg = tmp / "photo.jpg";
    // The bitmap is made from the decoded JPEG, so it carries the JPEG's colours without being a
    // JPEG.
    testing::SaveJpeg(testing::PatternCanvas(200, 150), jpeg);
    const CarrierCanvas twin = testing::DecodedByQt(jpeg);
    ASSERT_GT(twin.W, 0);
    const std::string bmp = tmp / "photo.bmp";
    testing::SaveBmp(twin, bmp);
    const struct {
        std::string path;
        const char* starts;
        JpegBorn jpeg;
    } cases[] = {{bmp, "This picture was once a JPEG: ", JpegBorn::ByItsColours},
                 {jpeg, "A JPEG, even as a bitmap or PNG copy, ", JpegBorn::IsAJpeg}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ws.CarrierPath = c.path;
        // An estimate of 1 byte shows that even the smallest payload has no low-risk size.
        ws.PayloadEstimate = 1;
        FrmWrite d(ws, nullptr);
        Show(&d);
        auto* notice = Child<QLabel>(&d, "lblDetect");
        QElapsedTimer waited;
        waited.start();
        while (notice->text().startsWith(QStringLiteral("Measuring")) && waited.elapsed() < 20000)
            QTest::qWait(20);
        // Both forms give the same red notice, with the full JpegBornNotice text as the tooltip.
        // heightForWidth shows the label is tall enough for all of its text at its width.
        for (const bool strong : {true, false}) {
            Child<QCheckBox>(&d, "chkStrong")->setChecked(strong);
            EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8(c.starts))) << notice->text().toStdString();
            EXPECT_TRUE(notice->text().contains(QStringLiteral("whatever the size (low-risk size: 0). Use a picture "
                                                               "that never was a JPEG.")));
            EXPECT_EQ(notice->palette().color(QPalette::WindowText), QColor(176, 0, 0));
            EXPECT_EQ(notice->toolTip().toStdString(), JpegBornNotice(c.jpeg));
            EXPECT_LE(notice->heightForWidth(notice->width()), notice->height());
        }
    }
}

// Opening with a stored passphrase focuses the button: Enter then presses it.
TEST_F(DialogTest, EnterPressesTheFocusedButton) {
    ws.Passphrase = "secret1";
    {
        FrmWrite d(ws, nullptr);
        Show(&d);
        auto* save = Child<QPushButton>(&d, "cmdSave");
        // Return on the focused Save button accepts and closes the dialog.
        QTest::keyClick(save, Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_FALSE(d.isVisible());
    }
    {
        FrmRead d(ws, nullptr);
        Show(&d);
        // The read dialog, opened with a stored passphrase, accepts the same way through its OK
        // button.
        QTest::keyClick(Child<QPushButton>(&d, "cmdOK"), Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_FALSE(ws.DialogCancelled);
    }
}

TEST_F(DialogTest, CancelAndEscapeKeepThePassphrase) {
    // Both ways of closing are tried on both dialogs. ws is reset each time, so one pass's results
    // do not carry into the next.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        {
            SCOPED_TRACE("FrmWrite");
            ws = Workspace();
            ws.Passphrase = "keep me";
            FrmWrite d(ws, nullptr);
            Show(&d);
            // Typing a different key before cancelling must not replace the stored one.
            QTest::keyClicks(Child<QLineEdit>(&d, "txtKey"), QStringLiteral("other"));
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                QTest::mouseClick(Child<QPushButton>(&d, "cmdCancel"), Qt::LeftButton);
            EXPECT_TRUE(ws.DialogCancelled);
            EXPECT_EQ(ws.Passphrase, "keep me");
            EXPECT_FALSE(d.isVisible());
        }
        {
            SCOPED_TRACE("FrmRead");
            ws = Workspace();
            FrmRead d(ws, nullptr);
            Show(&d);
            QTest::keyClicks(Child<QLineEdit>(&d, "txtCode"), QStringLiteral("typed"));
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                QTest::mouseClick(Child<QPushButton>(&d, "cmdCancel"), Qt::LeftButton);
            EXPECT_TRUE(ws.DialogCancelled);
            // Cancelling the read dialog leaves the empty passphrase empty, even after typing.
            EXPECT_TRUE(ws.Passphrase.empty());
            EXPECT_FALSE(d.isVisible());
        }
    }
}

TEST_F(DialogTest, FrmReadNeedsTextAndEnterAccepts) {
    FrmRead d(ws, nullptr);
    Show(&d);
    auto* code = Child<QLineEdit>(&d, "txtCode");
    auto* ok = Child<QPushButton>(&d, "cmdOK");
    // An empty field keeps OK off, and Return does nothing. Any text, even two characters, enables
    // OK.
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    QTest::keyClicks(code, QStringLiteral("pw"));
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(ws.Passphrase, "pw");
    EXPECT_FALSE(ws.DialogCancelled);
}

// ---------------------------------------------------------------------------------------------------
// A whole hide and read through the window's commands

// Fills the modal dialog that opens next and presses its default button, once exec() runs.
void AnswerNextDialog(QDialog* d, std::function<void()> fill, const char* button) {
    // The single shot runs on the next event loop turn. Once exec() starts, that is the modal
    // dialog's own loop, so this must be set up before the command that opens the dialog. With d
    // as the context object, the call is dropped if d is destroyed first.
    QTimer::singleShot(0, d, [d, fill, button] {
        EXPECT_TRUE(d->isVisible()) << "the dialog was not open";
        fill();
        // Clicking the named button closes the dialog, and the command that opened it goes on.
        d->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    });
}

TEST_F(GuiTest, HideThroughTheWindowThenReadBack) {
    Start();
    const std::string carrier = tmp / "carrier.bmp";
    testing::SaveBmp(testing::PatternCanvas(160, 120), carrier);
    std::filesystem::create_directory(tmp / "elsewhere");
    const std::string attached = tmp / "elsewhere/note.txt";
    // The attached file lies in another folder, so the read later shows where the hidden file is
    // saved.
    WriteBytes(attached, "hidden file contents\n");

    ws.CarrierPath = carrier;
    w->view().LoadCarrierImage();
    // A non-breaking space must travel as itself, not as the blank toPlainText() makes of it.
    const QString text = QStringLiteral("Dear reader,\nthe text.") + QChar(0x00A0) + QStringLiteral("End");
    w->txtMain()->setPlainText(text);
    ws.AttachedPath = attached;
    w->view().ShowAttachedFile();
    ASSERT_TRUE(w->findChild<QAction*>(QStringLiteral("mnuWrite"))->isEnabled());
    const std::string before = ReadBytes(carrier);

    // The write dialog is answered with the same key in both fields.
    AnswerNextDialog(
        w->frmWrite(),
        [this] {
            w->frmWrite()->findChild<QLineEdit*>(QStringLiteral("txtKey"))->setText(QStringLiteral("Tr0ub4dor"));
            w->frmWrite()->findChild<QLineEdit*>(QStringLiteral("txtConfirm"))->setText(QStringLiteral("Tr0ub4dor"));
        },
        "cmdSave");
    w->mnuWrite_Click();
    // The write succeeds silently: it keeps the passphrase, marks the text saved, leaves the busy
    // state and changes the carrier's bytes.
    EXPECT_EQ(ShownTexts(), QStringList());
    EXPECT_EQ(ws.Passphrase, "Tr0ub4dor");
    EXPECT_FALSE(ws.TextChanged);
    EXPECT_FALSE(ws.Busy);
    EXPECT_NE(ReadBytes(carrier), before);
    EXPECT_TRUE(w->txtMain()->isEnabled());

    // The text is no longer marked changed, so Clear All asks nothing.
    w->mnuClearAll_Click();
    ASSERT_TRUE(w->txtMain()->toPlainText().isEmpty());
    ASSERT_TRUE(ws.AttachedPath.empty());

    ws.CarrierPath = carrier;
    w->view().LoadCarrierImage();
    UiServices::NextAnswers() = {kAnswerYes}; // save the file beside the carrier
    AnswerNextDialog(
        w->frmRead(),
        [this] {
            w->frmRead()->findChild<QLineEdit*>(QStringLiteral("txtCode"))->setText(QStringLiteral("Tr0ub4dor"));
        },
        "cmdOK");
    w->mnuRead_Click();
    EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("Save \"note.txt\" in the same folder as the carrier image?")});
    // Text() keeps the non-breaking space, so the text read back equals the one written.
    EXPECT_EQ(w->txtMain()->Text(), text);
    EXPECT_FALSE(ws.TextChanged);
    // The hidden file is saved beside the carrier in tmp, not in the folder it was attached from.
    EXPECT_EQ(ws.AttachedPath, tmp / "note.txt");
    EXPECT_EQ(ReadBytes(tmp / "note.txt"), "hidden file contents\n");
    EXPECT_TRUE(Label("lblFile").endsWith(QStringLiteral("note.txt")));
}

} // namespace
} // namespace quillmark

namespace quillmark {
namespace {

// ---------------------------------------------------------------------------------------------------
// The toolbar and the Edit menu: each command's effect and the command state after it

TEST_F(GuiTest, APassphraseIsKeptForTheNextDialogOnlyAfterItWorked) {
    Start();
    const std::string carrier = tmp / "carrier.bmp";
    testing::SaveBmp(testing::PatternCanvas(160, 120), carrier);
    ws.CarrierPath = carrier;
    w->view().LoadCarrierImage();
    w->txtMain()->setPlainText(QStringLiteral("some text"));
    // Queues the answer for the next read dialog: the given passphrase, then OK.
    auto typeRead = [this](const char* passphrase) {
        AnswerNextDialog(
            w->frmRead(),
            [this, passphrase] {
                w->frmRead()
                    ->findChild<QLineEdit*>(QStringLiteral("txtCode"))
                    ->setText(QString::fromLatin1(passphrase));
            },
            "cmdOK");
    };
    // A failed read shows exactly one message, starting with "Failed reading the data from".
    auto failedRead = [](const QStringList& shown) {
        return shown.size() == 1 && shown[0].startsWith(QStringLiteral("Failed reading the data from"));
    };
    AnswerNextDialog(
        w->frmWrite(),
        [this] {
            w->frmWrite()->findChild<QLineEdit*>(QStringLiteral("txtKey"))->setText(QStringLiteral("Tr0ub4dor"));
            w->frmWrite()->findChild<QLineEdit*>(QStringLiteral("txtConfirm"))->setText(QStringLiteral("Tr0ub4dor"));
        },
        "cmdSave");
    w->mnuWrite_Click();
    ASSERT_EQ(ws.Passphrase, "Tr0ub4dor");

    {
        SCOPED_TRACE("a mistyped read gives back the passphrase that worked");
        UiServices::Shown().clear();
        // "Tr0ub4dro" swaps the last two letters of the passphrase that was written with.
        typeRead("Tr0ub4dro");
        w->mnuRead_Click();
        EXPECT_TRUE(failedRead(ShownTexts())) << ShownTexts().join(QLatin1Char('|')).toStdString();
        // The failed read restores the passphrase that last worked.
        EXPECT_EQ(ws.Passphrase, "Tr0ub4dor");
    }
    {
        SCOPED_TRACE("with none that worked, the next write dialog opens empty");
        ws.Passphrase.clear();
        UiServices::Shown().clear();
        typeRead("Tr0ub4dro");
        w->mnuRead_Click();
        EXPECT_TRUE(failedRead(ShownTexts()));
        EXPECT_TRUE(ws.Passphrase.empty());
        bool keyEmpty = false, confirmEmpty = false, writeEnabled = true;
        // The write dialog is inspected, then cancelled. With no working passphrase, both fields
        // open empty and Save is off.
        AnswerNextDialog(
            w->frmWrite(),
            [&] {
                keyEmpty = w->frmWrite()->findChild<QLineEdit*>(QStringLiteral("txtKey"))->text().isEmpty();
                confirmEmpty = w->frmWrite()->findChild<QLineEdit*>(QStringLiteral("txtConfirm"))->text().isEmpty();
                writeEnabled = w->frmWrite()->findChild<QPushButton*>(QStringLiteral("cmdSave"))->isEnabled();
            },
            "cmdCancel");
        w->mnuWrite_Click();
        EXPECT_TRUE(keyEmpty);
        EXPECT_TRUE(confirmEmpty);
        EXPECT_FALSE(writeEnabled);
    }
    {
        SCOPED_TRACE("a read that works keeps its passphrase");
        UiServices::Shown().clear();
        typeRead("Tr0ub4dor");
        w->mnuRead_Click();
        // A correct read shows nothing and keeps its passphrase.
        EXPECT_EQ(ShownTexts(), QStringList());
        EXPECT_EQ(ws.Passphrase, "Tr0ub4dor");
    }
}

TEST_F(GuiTest, ToolbarButtonsAndEditCommandsActAndRefreshTheCommandState) {
    Start();
    MainTextEdit* txt = w->txtMain();
    QClipboard* clip = QGuiApplication::clipboard();
    auto button = [this](const char* key) { return w->ToolbarButton(QString::fromLatin1(key)); };
    auto entry = [this](const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); };
    struct Case {
        const char* name;
        std::function<void()> run;
        QString text, clipboard;
        bool undoOn, cutOn, pasteOn, selectAllOn;
    } const cases[] = {
        {"button cut", [&] { button("cut")->trigger(); }, QStringLiteral("lo world"), QStringLiteral("Hel"), true,
         false, true, true},
        {"button copy", [&] { button("copy")->trigger(); }, QStringLiteral("Hello world"), QStringLiteral("Hel"), false,
         true, true, true},
        {"button paste", [&] { button("paste")->trigger(); }, QStringLiteral("PASTEDlo world"),
         QStringLiteral("PASTED"), true, false, true, true},
        {"button undo after typing over the selection",
         [&] {
             QTest::keyClick(txt, Qt::Key_X);
             button("undo")->trigger();
         },
         QStringLiteral("Hello world"), QStringLiteral("PASTED"), false, false, true, true},
        {"button new", [&] { button("new")->trigger(); }, QString(), QStringLiteral("PASTED"), false, false, true,
         false},
        {"menu Cut", [&] { entry("mnuCut")->trigger(); }, QStringLiteral("lo world"), QStringLiteral("Hel"), true,
         false, true, true},
        {"menu Copy", [&] { entry("mnuCopy")->trigger(); }, QStringLiteral("Hello world"), QStringLiteral("Hel"), false,
         true, true, true},
        {"menu Delete", [&] { entry("mnuDelete")->trigger(); }, QStringLiteral("lo world"), QStringLiteral("PASTED"),
         true, false, true, true},
        {"menu Select All", [&] { entry("mnuSelectAll")->trigger(); }, QStringLiteral("Hello world"),
         QStringLiteral("PASTED"), false, true, true, true},
        {"menu All to Clipboard", [&] { entry("mnuCopyAll")->trigger(); }, QStringLiteral("Hello world"),
         QStringLiteral("Hello world"), false, true, true, true},
        {"menu Undo after a cut",
         [&] {
             entry("mnuCut")->trigger();
             entry("mnuUndo")->trigger();
         },
         QStringLiteral("Hello world"), QStringLiteral("Hel"), false, false, true, true},
    };
    // Each case starts from "Hello world" with "Hel" selected and "PASTED" on the clipboard. A
    // cut, delete or paste removes the selection, so Cut and Copy go off and Undo comes on. A
    // copy, Select All or All to Clipboard keeps a selection. The new button empties the text, so
    // Select All and All to Clipboard go off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Hello world" set by a command (so the undo stack holds only that), "Hel" selected.
        txt->setPlainText(QStringLiteral("Hello world"));
        // setPlainText marks the text changed, so the flag is reset for each case.
        ws.TextChanged = false;
        QTextCursor cur = txt->textCursor();
        cur.setPosition(0);
        cur.setPosition(3, QTextCursor::KeepAnchor);
        txt->setTextCursor(cur);
        clip->setText(QStringLiteral("PASTED"));
        // Brings the command state up to date with the selection and the clipboard before the
        // command runs.
        w->UpdateCommands();
        c.run();
        // Lets the signals that refresh the commands run before they are checked.
        QApplication::processEvents();
        EXPECT_EQ(txt->Text(), c.text);
        EXPECT_EQ(clip->text(), c.clipboard);
        EXPECT_EQ(button("undo")->isEnabled(), c.undoOn) << "on while there is something to undo";
        EXPECT_EQ(entry("mnuUndo")->isEnabled(), c.undoOn);
        EXPECT_EQ(button("cut")->isEnabled(), c.cutOn);
        EXPECT_EQ(button("copy")->isEnabled(), c.cutOn);
        EXPECT_EQ(entry("mnuCopy")->isEnabled(), c.cutOn);
        EXPECT_EQ(button("paste")->isEnabled(), c.pasteOn);
        EXPECT_EQ(entry("mnuSelectAll")->isEnabled(), c.selectAllOn);
        EXPECT_EQ(entry("mnuCopyAll")->isEnabled(), c.selectAllOn);
        // None of these commands shows a message.
        EXPECT_TRUE(UiServices::Shown().empty());
    }
}

TEST_F(GuiTest, ToolbarButtonsHaveOwnIconsWithADistinctDisabledLook) {
    Start();
    for (const char* key : {"new", "read", "write", "print", "cut", "copy", "paste", "undo"}) {
        SCOPED_TRACE(key);
        const QIcon icon = ToolbarIcon(QString::fromLatin1(key));
        ASSERT_FALSE(icon.isNull());
        // The same icon is drawn at 20 by 20 in its normal and its disabled mode; the two drawings
        // must differ.
        const QImage normal = icon.pixmap(20, 20, QIcon::Normal).toImage();
        const QImage disabled = icon.pixmap(20, 20, QIcon::Disabled).toImage();
        EXPECT_NE(normal, disabled);
        // The disabled drawing is grey: no pixel keeps a colour.
        bool grey = true;
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 0; x < disabled.width(); ++x) {
                const QColor p = disabled.pixelColor(x, y);
                // A visible pixel whose red, green and blue differ by more than 2 counts as
                // coloured. Fully transparent pixels are skipped.
                if (p.alpha() > 0 && (std::abs(p.red() - p.green()) > 2 || std::abs(p.green() - p.blue()) > 2))
                    grey = false;
            }
        EXPECT_TRUE(grey);
        EXPECT_FALSE(w->ToolbarButton(QString::fromLatin1(key))->icon().isNull());
    }
    EXPECT_FALSE(w->windowIcon().isNull());
}

// Alt and a letter must reach one entry: within a menu, and among the menu bar's titles.
TEST_F(GuiTest, AccessKeysAreDistinctInEachMenu) {
    Start();
    // The access key is the character after the first '&', in lower case. A caption without an
    // '&', or ending in one, has no key.
    const auto key = [](const QString& caption) {
        const qsizetype at = caption.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < caption.size() ? caption.at(at + 1).toLower() : QChar();
    };
    // Records each key with its caption and fails on a second entry with the same key in the same
    // list. Separators and entries without a key are skipped.
    const auto distinct = [&key](const QList<QAction*>& actions, const QString& where) {
        QMap<QChar, QString> seen;
        for (const QAction* a : actions) {
            const QChar k = key(a->text());
            if (a->isSeparator() || k.isNull()) continue;
            EXPECT_FALSE(seen.contains(k))
                << where.toStdString() << ": " << a->text().toStdString() << " and " << seen.value(k).toStdString();
            seen.insert(k, a->text());
        }
    };
    // The menu bar's titles form one list, and each menu's entries form another.
    distinct(w->menuBar()->actions(), QStringLiteral("menu bar"));
    for (const QAction* title : w->menuBar()->actions())
        if (title->menu()) distinct(title->menu()->actions(), title->text());
}

// Mouse movement over the toolbar's buttons feeds the pool as the toolbar's own area does.
TEST_F(GuiTest, MouseMovesOverToolbarButtonsFeedTheEntropyPool) {
    Start();
    // The pool starts empty, and OnRndText is cleared before the moves are sent.
    ResetEntropy(Entropy());
    Entropy().OnRndText = nullptr;
    QToolBar* bar = w->findChild<QToolBar*>(QStringLiteral("Toolbar1"));
    QWidget* cut = bar->widgetForAction(w->ToolbarButton(QStringLiteral("cut")));
    ASSERT_NE(cut, nullptr);
    // Five moves over the cut button, each one pixel further right than the last.
    for (int i = 0; i < 5; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(3 + i, 4), cut->mapToGlobal(QPointF(3 + i, 4)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(cut, &move);
    }
    // Each move adds one entry to the pool. The last move is at (7, 4), and LastX is that point in
    // the toolbar's coordinates, converted by Twips.
    EXPECT_EQ(Entropy().EntropyPool.size(), 5u);
    // Reported in the toolbar's coordinates.
    EXPECT_FLOAT_EQ(Entropy().LastX, static_cast<float>(Twips(cut->mapTo(bar, QPoint(7, 4)).x())));
}

// ---------------------------------------------------------------------------------------------------
// The carrier display always shows the carrier the commands use

TEST_F(GuiTest, AFailedLoadOrClearLeavesNoCarrierOnScreen) {
    Start();
    const std::string good = tmp / "good.bmp";
    testing::SaveBmp(testing::PatternCanvas(40, 30), good);
    const std::string bad = tmp / "bad image.jpg";
    // A file with a JPEG's name and a blank in it, but no picture inside.
    WriteBytes(bad, "not a picture");
    w->txtMain()->setPlainText(QStringLiteral("text"));
    auto* preview = w->findChild<QLabel*>(QStringLiteral("imgPreview"));
    const QString prompt = QStringLiteral("Drag and drop carrier image into the black field...");
    struct Case {
        const char* name;
        std::function<void()> act;
        QStringList shown;
    } const cases[] = {
        {"a picture that fails to load",
         [&] {
             ws.CarrierPath = bad;
             w->view().LoadCarrierImage();
         },
         {QStringLiteral("Failed loading bad image.jpg")}},
        {"Clear Carrier Image", [&] { w->mnuClearImage_Click(); }, {}},
    };
    // Each case starts from a good bitmap shown with Write on, so the check is that the display is
    // taken down again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws.CarrierPath = good;
        w->view().LoadCarrierImage();
        ASSERT_TRUE(preview->isVisibleTo(w));
        ASSERT_TRUE(w->findChild<QAction*>(QStringLiteral("mnuWrite"))->isEnabled());
        UiServices::Shown().clear();
        c.act();
        QStringList firstLines;
        for (const QString& t : ShownTexts())
            firstLines << t.section(QStringLiteral("\r\n"), 0, 0);
        EXPECT_EQ(firstLines, c.shown);
        EXPECT_TRUE(ws.CarrierPath.empty());
        EXPECT_FALSE(preview->isVisibleTo(w));
        EXPECT_EQ(Label("lblImageFile"), prompt);
        EXPECT_EQ(Label("lblImageInfo"), QString());
        // With no carrier, Read, Write and Erase are all off.
        for (const char* name : {"mnuRead", "mnuWrite", "mnuErase"})
            EXPECT_FALSE(w->findChild<QAction*>(QString::fromLatin1(name))->isEnabled()) << name;
    }
}

// The info lines take their font's whole height, accents on capitals included, at any size.
TEST_F(GuiTest, FileLabelsAreTallEnoughForAccentedCapitals) {
    Start();
    // Size 0 keeps the application's own font; the other sizes are set in pixels.
    for (int pixelSize : {0, 13, 20, 28}) {
        SCOPED_TRACE(pixelSize);
        QFont f = QApplication::font();
        if (pixelSize) f.setPixelSize(pixelSize);
        w->setFont(f);
        // The layout is run again after the font change, because the labels' heights depend on the
        // font.
        w->view().LayoutMainWindow();
        for (const char* name : {"lblImageFile", "lblFile", "lblImageInfo", "lblFileInfo"}) {
            SCOPED_TRACE(name);
            auto* l = w->findChild<QLabel*>(QString::fromLatin1(name));
            const QFontMetrics fm(l->font());
            // Each label must fit the font's ascent plus descent, and the bounding box of a text
            // with accented capitals.
            EXPECT_GE(l->height(), fm.ascent() + fm.descent());
            EXPECT_GE(l->height(), fm.boundingRect(QStringLiteral("\u00dcrlaub Foto \u00f1 2024.jpg")).height());
        }
    }
}

// Run under two font sets (see tests/CMakeLists.txt): the minimum size comes from the fonts in use.
TEST_F(GuiTest, AtItsSmallestTheWindowStillShowsEveryField) {
    Start();
    // When QUILLMARK_TEST_MONOSPACE names a font family, the test runs only if the text box really
    // got that family. Otherwise it is skipped and the family in use is reported.
    if (const char* wanted = std::getenv("QUILLMARK_TEST_MONOSPACE")) {
        const QString family = QFontInfo(w->txtMain()->font()).family();
        if (family != QString::fromUtf8(wanted))
            GTEST_SKIP() << wanted << " is not installed; the text has " << family.toStdString();
    }
    // A size below the minimum is not taken: the window stays larger than 300 by 200.
    w->resize(300, 200);
    QApplication::processEvents();
    EXPECT_GT(w->width(), 300);
    EXPECT_GT(w->height(), 200);
    // The window is then set to exactly its minimum size. Every listed field must lie inside the
    // client area with a positive size.
    w->resize(w->minimumSize());
    QApplication::processEvents();
    const QWidget* client = &w->view();
    for (const char* name : {"txtMain", "picFileContainer", "lblFile", "picStatus", "lblBytes", "lblRND", "picPreview",
                             "picInfo", "lblImageFile"}) {
        SCOPED_TRACE(name);
        auto* c = w->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(c, nullptr);
        const QRect r(c->mapTo(client, QPoint(0, 0)), c->size());
        // The design lets the info panel reach 10 twips past the right edge.
        EXPECT_TRUE(client->rect().adjusted(0, 0, 1, 0).contains(r))
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_GT(r.width(), 0);
        EXPECT_GT(r.height(), 0);
    }
    const QFontMetrics fm(w->txtMain()->font());
    // At the minimum size the text box still has room for three lines at its font's line spacing.
    EXPECT_GE(w->txtMain()->viewport()->height(), 3 * fm.lineSpacing()) << "room for three lines of text";
    auto* prompt = w->findChild<QLabel*>(QStringLiteral("lblImageFile"));
    // The carrier prompt label is as wide as the whole prompt text.
    EXPECT_GE(prompt->width(), prompt->fontMetrics().horizontalAdvance(kCarrierPrompt)) << "the carrier prompt whole";
}

TEST_F(GuiTest, TheKeyboardLeavesTheTextAndOpensTheAttachedFile) {
    Start();
    w->show();
    // The window is shown and made active, so focus moves by key as they would for a user.
    QApplication::setActiveWindow(w);
    WriteBytes(tmp / "note.unknowntype", "x");
    ws.AttachedPath = tmp / "note.unknowntype";
    w->view().ShowAttachedFile();
    auto* icon = w->findChild<QLabel*>(QStringLiteral("imgIcon"));
    MainTextEdit* txt = w->txtMain();
    txt->setFocus();
    ASSERT_TRUE(txt->hasFocus());

    // Tab inside the text is typed as a tab character, and the focus stays there.
    QTest::keyClick(txt, Qt::Key_Tab);
    EXPECT_EQ(txt->toPlainText(), QStringLiteral("\t")) << "Tab is typed";
    EXPECT_TRUE(txt->hasFocus());
    // Ctrl+Tab moves the focus from the text to the attached file's icon, and Tab from the icon
    // goes back.
    QTest::keyClick(txt, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(icon->hasFocus()) << "Ctrl+Tab goes to the attached file";
    QTest::keyClick(icon, Qt::Key_Tab);
    EXPECT_TRUE(txt->hasFocus()) << "and Tab comes back";
    // Ctrl+Shift+Tab arrives as Backtab with both modifiers. It also leaves the text, and types
    // nothing.
    QTest::keyClick(txt, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(txt->hasFocus()) << "Ctrl+Shift+Tab leaves the text too";
    EXPECT_EQ(txt->toPlainText(), QStringLiteral("\t"));

    // Enter and Space open the file as a click does: here no program is associated, so the chooser
    // opens, in the folder of the installed programs.
    UiServices::ChooserTitles().clear();
    UiServices::ChooserFolders().clear();
    icon->setFocus();
    // Return, Space and a click each open the chooser once, so three titles and three folders are
    // recorded.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space})
        QTest::keyClick(icon, key);
    QTest::mouseClick(icon, Qt::LeftButton);
    const QString title = QStringLiteral("Open \"note.unknowntype\" with...");
    EXPECT_EQ(UiServices::ChooserTitles(), QStringList({title, title, title}));
    EXPECT_EQ(UiServices::ChooserFolders(), QStringList({ProgramsFolder(), ProgramsFolder(), ProgramsFolder()}));
    EXPECT_FALSE(ProgramsFolder().isEmpty());
}

// Every control of the main window and its dialogs has a name and a description for screen readers.
TEST_F(GuiTest, EveryControlHasAnAccessibleNameAndDescription) {
    Start();
    QStringList missing;
    auto check = [&](QWidget* top) {
        QList<QWidget*> controls = top->findChildren<QWidget*>();
        for (QWidget* c : controls) {
            // Counted as a control: any button, line edit, text box, combo box, progress bar or
            // ProgressBox, the toolbar, and any widget that Tab can reach.
            const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                                 qobject_cast<QPlainTextEdit*>(c) || qobject_cast<QComboBox*>(c) ||
                                 qobject_cast<QProgressBar*>(c) || dynamic_cast<ProgressBox*>(c) ||
                                 qobject_cast<QToolBar*>(c) || (c->focusPolicy() & Qt::TabFocus);
            // Qt's internal children, whose names start with "qt_", are skipped.
            if (!control || c->objectName().startsWith(QLatin1String("qt_"))) continue;
            if (qobject_cast<QComboBox*>(c->parentWidget())) continue; // the combo box's own parts
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
            ASSERT_NE(a, nullptr);
            const QString who = top->objectName() + QLatin1Char('/') + c->objectName() + QLatin1Char(' ') +
                                QString::fromLatin1(c->metaObject()->className());
            // Gaps are collected rather than failed one by one, so a single run lists every
            // control that lacks a name or a description.
            if (a->text(QAccessible::Name).trimmed().isEmpty()) missing << who + QStringLiteral(": name");
            if (a->text(QAccessible::Description).trimmed().isEmpty()) missing << who + QStringLiteral(": description");
        }
    };
    check(w);
    for (QDialog* d : {w->frmAbout(), w->frmRead(), w->frmWrite(), w->frmPrintSetup(), w->frmPrintProgress()})
        check(d);
    // A printer chooser with a single printer, "PDF", is checked as well.
    FrmPrinter printer({QStringLiteral("PDF")}, QStringLiteral("PDF"), QPageLayout::Portrait, w);
    check(&printer);
    // Menu entries are read by their caption and, as their description, their status tip.
    for (QAction* a : w->findChildren<QAction*>())
        if (a->objectName().startsWith(QLatin1String("mnu")) && !a->isSeparator() && !a->menu() &&
            a->statusTip().isEmpty())
            missing << a->objectName() + QStringLiteral(": description");
    // Menu entries other than separators and submenu titles need a status tip, which screen
    // readers take as their description.
    EXPECT_EQ(missing, QStringList());
}

// The printer chooser's two buttons carry "&OK" and "&Cancel", each with its access key marked,
// and neither has an icon.
TEST(FrmPrinter, ButtonsHaveAccessKeysAndNoIcons) {
    FrmPrinter d({QStringLiteral("PDF")}, QStringLiteral("PDF"), QPageLayout::Portrait, nullptr);
    for (const auto& [name, caption] : {std::pair{"cmdOK", "&OK"}, std::pair{"cmdCancel", "&Cancel"}}) {
        auto* b = d.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->text(), QString::fromLatin1(caption));
        EXPECT_TRUE(b->icon().isNull());
    }
}

// ---------------------------------------------------------------------------------------------------
// Read and Write: the dialog, then the run in the busy state

TEST_F(GuiTest, ReadAndWriteStartNothingWithoutAPassphrase) {
    Start();
    const std::string carrier = tmp / "c.bmp";
    testing::SaveBmp(testing::PatternCanvas(60, 40), carrier);
    ws.CarrierPath = carrier;
    w->view().LoadCarrierImage();
    w->txtMain()->setPlainText(QStringLiteral("secret"));
    const std::string before = ReadBytes(carrier);
    auto* bar = w->findChild<QWidget*>(QStringLiteral("picProgBar"));
    struct Case {
        const char* name;
        QDialog* dialog;
        const char* button;
        // A lambda, not a pointer to member: GCC's vptr sanitizer checks such a call against the wrong object.
        std::function<void()> command;
    } const cases[] = {
        {"read cancelled", w->frmRead(), "cmdCancel", [this] { w->mnuRead_Click(); }},
        {"write cancelled", w->frmWrite(), "cmdCancel", [this] { w->mnuWrite_Click(); }},
        {"read with an empty passphrase (Read stays disabled, Escape closes)", w->frmRead(), nullptr,
         [this] { w->mnuRead_Click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the command, the single shot runs inside the dialog's exec() loop. It clicks
        // the named button, or presses Escape when there is none. c stays valid because it is an
        // element of cases.
        QTimer::singleShot(0, c.dialog, [&c] {
            if (c.button)
                c.dialog->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
            else
                QTest::keyClick(c.dialog, Qt::Key_Escape);
        });
        bool busySeen = false;
        // A timer with interval 0 fires on each event loop turn while the dialog is open and
        // records whether the window ever became busy.
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] { busySeen = busySeen || ws.Busy; });
        watcher.start();
        c.command();
        watcher.stop();
        // Nothing starts without a passphrase: the window never became busy and the cancel is
        // recorded. The progress bar and caption stay empty, the carrier is untouched and no
        // message is shown.
        EXPECT_FALSE(busySeen);
        EXPECT_TRUE(ws.DialogCancelled);
        EXPECT_FALSE(bar->isVisibleTo(w));
        EXPECT_EQ(Label("lblProgress"), QString());
        EXPECT_EQ(ReadBytes(carrier), before);
        EXPECT_TRUE(UiServices::Shown().empty());
    }
}

// The strong key derivation runs beside the window: events keep coming, the caption and a moving bar
// show, and Escape drops it at once, for a write and for a read.
TEST_F(GuiTest, TheStrongDerivationLeavesTheWindowResponsiveAndEscapeDropsIt) {
    // Slow enough to be watched even when the machine delays the window's thread for a few tens of
    // milliseconds (at 32 MiB a derivation once ended before the watcher's first turn), cheap enough for
    // a test.
    SetStrongCostForTesting(3, size_t{96} << 20);
    // Destroyed when the test body ends, even after a failed assertion. It waits until no work
    // runs aside, then sets the cost back with SetStrongCostForTesting(0, 0).
    struct RestoreCost {
        ~RestoreCost() {
            while (UiServices::AsideRunning() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            SetStrongCostForTesting(0, 0);
        }
    } const restore;
    Start();
    ws.StrongProtection = true;
    const std::string carrier = tmp / "carrier.bmp";
    testing::SaveBmp(testing::PatternCanvas(200, 150), carrier);
    ws.CarrierPath = carrier;
    w->view().LoadCarrierImage();
    w->txtMain()->setPlainText(QStringLiteral("strong text"));
    ws.Passphrase = "Tr0ub4dor";
    auto* bar = dynamic_cast<ProgressBox*>(w->view().findChild<QWidget*>(QStringLiteral("picProgBar")));
    ASSERT_NE(bar, nullptr);

    // Watches every event turn while a derivation runs; with escape, presses Escape at the first.
    struct Watch {
        // What a derivation's watcher records: the event turns counted, whether the bar was seen
        // sweeping, the last caption, and the time since Escape was pressed.
        int turns = 0;
        bool sweeping = false;
        QString caption;
        QElapsedTimer sinceEscape;
    };
    // A timer with interval 0 watches each event loop turn while the command runs. It counts a
    // turn only while work runs aside, the window is busy and Escape has not yet been pressed.
    // When escape is set, Escape is pressed on the first such turn.
    auto run = [&](bool escape, const std::function<void()>& command, Watch& seen) {
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (UiServices::AsideRunning() == 0 || !ws.Busy || seen.sinceEscape.isValid()) return;
            ++seen.turns;
            seen.sweeping = seen.sweeping || bar->Sweeping();
            seen.caption = Label("lblProgress");
            if (!escape) return;
            QApplication::setActiveWindow(w);
            seen.sinceEscape.start();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        watcher.start();
        // The timer is local to run, so it stops when run returns.
        command();
    };

    // The stored passphrase already fills the dialog's fields, so the answer only presses Save.
    Watch write;
    AnswerNextDialog(
        w->frmWrite(), [] {}, "cmdSave");
    run(
        false, [&] { w->mnuWrite_Click(); }, write);
    EXPECT_EQ(ShownTexts(), QStringList());
    // At least two turns show that the event loop kept running while the keys were derived.
    EXPECT_GE(write.turns, 2) << "no events while the keys were derived";
    EXPECT_TRUE(write.sweeping);
    EXPECT_EQ(write.caption, QStringLiteral("Writing data..."));
    // The carrier as the completed write left it; the cancelled runs that follow must not change
    // it.
    const std::string written = ReadBytes(carrier);

    struct Case {
        const char* name;
        bool read;
        QString message;
    } const cases[] = {
        {"write", false, QStringLiteral("Saving data in image aborted by user.")},
        {"read", true, QStringLiteral("Reading data from image aborted by user.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiServices::Shown().clear();
        Watch seen;
        AnswerNextDialog(
            c.read ? w->frmRead() : w->frmWrite(), [] {}, c.read ? "cmdOK" : "cmdSave");
        run(
            true, [&] { c.read ? w->mnuRead_Click() : w->mnuWrite_Click(); }, seen);
        ASSERT_TRUE(seen.sinceEscape.isValid()) << "Escape was never pressed during the derivation";
        // The time from Escape to the end of the run is printed as well as checked.
        const qint64 latency = seen.sinceEscape.elapsed();
        std::cout << "[ measured ] " << c.name << ": Escape to the end of the run " << latency << " ms" << std::endl;
        EXPECT_LT(latency, 1000); // 100 ms on an idle machine; the margin is for a loaded one
        EXPECT_EQ(ShownTexts(), QStringList{c.message});
        EXPECT_EQ(seen.caption, c.read ? QStringLiteral("Reading data...") : QStringLiteral("Writing data..."));
        EXPECT_FALSE(ws.Busy);
        // Neither cancelled run changes the carrier or the text in the window.
        EXPECT_EQ(ReadBytes(carrier), written);
        EXPECT_EQ(w->txtMain()->Text(), QStringLiteral("strong text"));
    }

    // Not cancelled, the read gets the keys the derivation made.
    UiServices::Shown().clear();
    // The text is cleared, so reading it back shows the read worked.
    w->txtMain()->clear();
    Watch read;
    AnswerNextDialog(
        w->frmRead(), [] {}, "cmdOK");
    run(
        false, [&] { w->mnuRead_Click(); }, read);
    EXPECT_EQ(ShownTexts(), QStringList());
    EXPECT_EQ(w->txtMain()->Text(), QStringLiteral("strong text"));
    EXPECT_GE(read.turns, 2);
}

TEST_F(GuiTest, AWriteRunsBusyAndEscapeCancelsIt) {
    Start();
    const std::string carrier = tmp / "big.bmp";
    // A large carrier, 1600 by 1200, with room for the 600 KiB attached file.
    testing::SaveBmp(testing::PatternCanvas(1600, 1200), carrier);
    ws.CarrierPath = carrier;
    w->view().LoadCarrierImage();
    // A file that does not compress, so the run lasts long enough to be watched on a fast machine.
    std::string noise(600 * 1024, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        // Each step of a linear congruential sequence gives one byte from its top eight bits.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    WriteBytes(tmp / "noise.bin", noise);
    ws.AttachedPath = tmp / "noise.bin";
    w->view().ShowAttachedFile();
    w->txtMain()->setPlainText(QStringLiteral("text"));
    ws.Passphrase = "Tr0ub4dor";
    w->UpdateCommands();
    ASSERT_TRUE(w->findChild<QAction*>(QStringLiteral("mnuWrite"))->isEnabled());
    const std::string before = ReadBytes(carrier);

    // Each field is set on the first busy turn. The defaults are the opposite of what the test
    // expects, so a turn that never came fails every check.
    struct Seen {
        bool busy = false, text = true, toolbar = true, imageMenu = true, editMenu = true, helpMenu = true,
             panels = true;
        QString caption, status;
    } seen;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Only the first busy turn records the state and presses Escape.
        if (!ws.Busy || seen.busy) return;
        seen.busy = true;
        seen.text = w->txtMain()->isEnabled();
        seen.toolbar = w->findChild<QToolBar*>(QStringLiteral("Toolbar1"))->isEnabled();
        seen.imageMenu = w->findChild<QMenu*>(QStringLiteral("mnuImage"))->menuAction()->isEnabled();
        seen.editMenu = w->findChild<QMenu*>(QStringLiteral("mnuEdit"))->menuAction()->isEnabled();
        seen.helpMenu = w->findChild<QMenu*>(QStringLiteral("mnuHelpa"))->menuAction()->isEnabled();
        for (const char* p : {"picPreview", "picInfo", "picFileContainer"})
            seen.panels = seen.panels && w->findChild<QWidget*>(QString::fromLatin1(p))->isEnabled();
        seen.caption = Label("lblProgress");
        // The status text is read from lblStatus's tooltip.
        seen.status = w->findChild<QLabel*>(QStringLiteral("lblStatus"))->toolTip();
        // Escape reaches the window while everything in it is disabled.
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    AnswerNextDialog(
        w->frmWrite(), [] {}, "cmdSave"); // the stored passphrase fills both boxes
    // Making the window active lets the Escape sent to it reach the running write.
    w->activateWindow();
    QApplication::setActiveWindow(w);
    watcher.start();
    w->mnuWrite_Click();
    watcher.stop();

    EXPECT_TRUE(seen.busy) << "the run never let events through";
    EXPECT_FALSE(seen.text);
    EXPECT_FALSE(seen.toolbar);
    EXPECT_FALSE(seen.imageMenu);
    EXPECT_FALSE(seen.editMenu);
    EXPECT_FALSE(seen.helpMenu);
    EXPECT_FALSE(seen.panels);
    EXPECT_EQ(seen.caption, QStringLiteral("Writing data..."));
    EXPECT_EQ(seen.status, QStringLiteral("Press Escape to cancel"));
    // After the cancel the status says "Cancelled", CancelRequested is set and the carrier's bytes
    // are unchanged.
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("lblStatus"))->toolTip(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(ws.CancelRequested);
    EXPECT_TRUE(ReadBytes(carrier) == before) << "a cancelled write changed the carrier";
    // Afterwards everything is back, with the command states it had.
    EXPECT_FALSE(ws.Busy);
    EXPECT_TRUE(w->txtMain()->isEnabled());
    EXPECT_TRUE(w->findChild<QToolBar*>(QStringLiteral("Toolbar1"))->isEnabled());
    EXPECT_TRUE(w->findChild<QMenu*>(QStringLiteral("mnuImage"))->menuAction()->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("mnuWrite"))->isEnabled());
    EXPECT_EQ(Label("lblProgress"), QString());
}

// ---------------------------------------------------------------------------------------------------
// Keys and text from outside

TEST_F(GuiTest, F1OpensHelpTopicsExceptWhileBusy) {
    int opened = 0;
    // showHelp is replaced by a counter, so F1 can be checked without opening any help.
    Start({}, [&](FrmMainParts& parts) { parts.showHelp = [&](FrmMain&) { ++opened; }; });
    w->activateWindow();
    QApplication::setActiveWindow(w);
    QTest::keyClick(w, Qt::Key_F1);
    EXPECT_EQ(opened, 1);
    // In the busy state F1 is ignored, so the count stays at 1.
    w->view().EnterBusy();
    QTest::keyClick(w, Qt::Key_F1);
    w->view().LeaveBusy();
    EXPECT_EQ(opened, 1);
}

TEST_F(GuiTest, TextWithANulCharacterIsRefusedWhereverItComesFrom) {
    Start();
    MainTextEdit* txt = w->txtMain();
    // A text with a NUL character between its two parts.
    const QString withNul = QStringLiteral("Intro FILE") + QChar(0) + QStringLiteral("evil.sh");
    const QString message = QStringLiteral("The text contains a NUL character (code 0), which cannot be hidden.");
    struct Case {
        const char* name;
        std::function<void()> insert;
    } const cases[] = {
        {"Paste command",
         [&] {
             QGuiApplication::clipboard()->setText(withNul);
             w->mnuPaste_Click();
         }},
        {"Ctrl+V",
         [&] {
             QGuiApplication::clipboard()->setText(withNul);
             QTest::keyClick(txt, Qt::Key_V, Qt::ControlModifier);
         }},
        {"text dropped on the text box",
         [&] {
             QMimeData data;
             data.setText(withNul);
             QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(txt->viewport(), &enter);
             QDragMoveEvent move(QPoint(6, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(txt->viewport(), &move);
             QDropEvent drop(QPointF(6, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(txt->viewport(), &drop);
         }},
        {"input method",
         [&] {
             QInputMethodEvent im(QString(), {});
             im.setCommitString(withNul);
             QApplication::sendEvent(txt, &im);
         }},
    };
    // Each of the four ways of bringing text in refuses the whole text. The box keeps "kept", and
    // exactly one message starts with the NUL notice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        txt->setPlainText(QStringLiteral("kept"));
        txt->moveCursor(QTextCursor::End);
        UiServices::Shown().clear();
        c.insert();
        EXPECT_EQ(txt->Text(), QStringLiteral("kept"));
        ASSERT_EQ(UiServices::Shown().size(), 1u);
        EXPECT_TRUE(UiServices::Shown()[0].text.startsWith(message));
    }
    // Ctrl+@ types a NUL: the text box takes no control character from the keyboard.
    QTest::sendKeyEvent(QTest::Press, txt, Qt::Key_At, QString(QChar(0)), Qt::ControlModifier);
    EXPECT_EQ(txt->Text(), QStringLiteral("kept"));
}

TEST_F(GuiTest, TheChosenPrinterOrientationComesBackAtStart) {
    // Orientation "2" gives landscape, while a printer name that does not exist is not taken.
    Start({{QStringLiteral("Orientation"), QStringLiteral("2")},
           {QStringLiteral("Printer"), QStringLiteral("no such printer")}});
    EXPECT_EQ(app->printer->pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_NE(app->printer->printerName(), QStringLiteral("no such printer"));
}

// ---------------------------------------------------------------------------------------------------
// The passphrase dialogs: the password character, the characters counted, the characters allowed

TEST_F(DialogTest, BothDialogsHideTypingWithStars) {
    FrmRead read(ws, nullptr);
    FrmWrite write(ws, nullptr);
    Show(&read);
    Show(&write);
    for (QLineEdit* field : {Child<QLineEdit>(&read, "txtCode"), Child<QLineEdit>(&write, "txtKey"),
                             Child<QLineEdit>(&write, "txtConfirm")}) {
        SCOPED_TRACE(field->objectName().toStdString());
        field->setText(QStringLiteral("abc"));
        // Each of the three fields shows one star per typed character.
        EXPECT_EQ(field->displayText(), QStringLiteral("***"));
    }
}

TEST_F(DialogTest, FrmWriteCountsCharactersNotCodeUnits) {
    FrmWrite d(ws, nullptr);
    Show(&d);
    auto* key = Child<QLineEdit>(&d, "txtKey");
    auto* save = Child<QPushButton>(&d, "cmdSave");
    key->setText(QStringLiteral("ab\U0001F600")); // five UTF-16 units, three characters
    EXPECT_FALSE(save->isEnabled());
    // Four letters and the emoji make five characters, enough to enable Save, though they take six
    // UTF-16 units.
    key->setText(QStringLiteral("abcd\U0001F600"));
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(DialogTest, TheMeterShowsCharactersThatCannotBeUsedBeforeWrite) {
    FrmWrite d(ws, nullptr);
    Show(&d);
    auto* key = Child<QLineEdit>(&d, "txtKey");
    // The meter is the dialog's ProgressBox, read through Fraction().
    auto* meter = dynamic_cast<ProgressBox*>(Child<QWidget>(&d, "picProgBar"));
    ASSERT_NE(meter, nullptr);
    auto* problem = Child<QLabel>(&d, "lblKeyProblem");
    auto* hide = Child<QCheckBox>(&d, "chkHide");
    struct Case {
        const char* name;
        QString typed;
        bool hidden;
        float fraction;
        QString note;
    } const cases[] = {
        {"all storable", QStringLiteral("Secret1 x"), true, 1.0f, QString()},
        {"Cyrillic, typing hidden", QStringLiteral("\u041f\u0430\u0440\u043e\u043b\u044cSecret1"), true, 0.0f,
         QStringLiteral("A character cannot be used")},
        {"Cyrillic, typing shown", QStringLiteral("\u041f\u0430\u0440\u043e\u043b\u044cSecret1"), false, 0.0f,
         QStringLiteral("U+041F \"\u041f\" cannot be used")},
        {"accented Latin is storable", QStringLiteral("Caf\u00e9Secret1"), true, 1.0f, QString()},
    };
    // With Hide checked, the note only says a character cannot be used. With typing shown, it
    // names the first such character by its code point and by itself. A Cyrillic letter drops the
    // meter to 0, while é, which Windows-1252 holds, leaves it full. No message box is shown
    // before Write.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hide->setChecked(c.hidden);
        key->setText(c.typed);
        EXPECT_FLOAT_EQ(meter->Fraction(), c.fraction);
        EXPECT_EQ(problem->text(), c.note);
        EXPECT_TRUE(UiServices::Shown().empty()) << "nothing is said before Write";
    }
}

TEST_F(DialogTest, APassphraseOutsideWindows1252IsRefusedInTheDialog) {
    const QString russian = QStringLiteral("\u043f\u0430\u0440\u043e\u043b\u044c \u043c\u043e\u0439");
    const QString message = QStringLiteral("The passphrase contains U+043F \"\u043f\", which cannot be used in a "
                                           "passphrase.\r\n\r\nPlease use only the letters, digits and signs of "
                                           "Western European languages (the Windows-1252 character set).");
    {
        SCOPED_TRACE("write");
        FrmWrite d(ws, nullptr);
        Show(&d);
        auto* key = Child<QLineEdit>(&d, "txtKey");
        key->setText(russian);
        Child<QLineEdit>(&d, "txtConfirm")->setText(russian);
        auto* save = Child<QPushButton>(&d, "cmdSave");
        // Save is enabled, since the length is enough. The refusal comes when Save is pressed and
        // names the first character that cannot be used.
        EXPECT_TRUE(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ(ShownTexts(), QStringList{message});
        EXPECT_EQ(UiServices::Shown()[0].icon, MsgIcon::Exclamation);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(ws.Passphrase.empty());
        // Focus goes back to the key field with its whole text selected, ready to be typed over.
        EXPECT_TRUE(key->hasFocus());
        EXPECT_EQ(key->selectedText(), russian);
    }
    UiServices::Shown().clear();
    {
        SCOPED_TRACE("read");
        FrmRead d(ws, nullptr);
        Show(&d);
        auto* code = Child<QLineEdit>(&d, "txtCode");
        code->setText(russian);
        // The read dialog refuses the same passphrase with the same message and keeps the focus in
        // its field.
        QTest::mouseClick(Child<QPushButton>(&d, "cmdOK"), Qt::LeftButton);
        EXPECT_EQ(ShownTexts(), QStringList{message});
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(ws.Passphrase.empty());
        EXPECT_TRUE(code->hasFocus());
    }
}

} // namespace
} // namespace quillmark

namespace quillmark {
namespace {

// ---------------------------------------------------------------------------------------------------
// After the runs: focus, undo, safe defaults and the status bar

// A carrier with text in the window and the passphrase stored, so each dialog only needs its button.
class RunTest : public GuiTest {
protected:
    // Makes a window with a 160 by 120 bitmap carrier, text and a stored passphrase, so Write and
    // Read only need their dialog's button pressed.
    void Prepare(const char* carrierName = "carrier.bmp") {
        Start();
        carrier = tmp / carrierName;
        testing::SaveBmp(testing::PatternCanvas(160, 120), carrier);
        ws.CarrierPath = carrier;
        w->view().LoadCarrierImage();
        w->txtMain()->setPlainText(QStringLiteral("a note"));
        ws.Passphrase = "Tr0ub4dor";
        w->UpdateCommands();
    }
    // Queues the Save press before the command that opens the dialog.
    void Write() {
        AnswerNextDialog(
            w->frmWrite(), [] {}, "cmdSave");
        w->mnuWrite_Click();
    }
    void Read() {
        AnswerNextDialog(
            w->frmRead(), [] {}, "cmdOK");
        w->mnuRead_Click();
    }
    // The status line is lblStatus's tooltip.
    QString Status() const { return w->findChild<QLabel*>(QStringLiteral("lblStatus"))->toolTip(); }
    // The carrier's path, set by Prepare and empty until it runs.
    std::string carrier;
};

TEST_F(RunTest, AfterEachRunTheFocusIsBackInTheText) {
    Prepare();
    w->show();
    QApplication::setActiveWindow(w);
    struct Case {
        const char* name;
        std::function<void()> run;
    } const cases[] = {
        {"write", [this] { Write(); }},
        {"read that brings no file", [this] { Read(); }},
        {"erase",
         [this] {
             UiServices::NextAnswers() = {kAnswerYes};
             w->mnuErase_Click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiServices::Shown().clear();
        w->txtMain()->setFocus();
        // Each run starts with the focus in the text.
        ASSERT_EQ(w->focusWidget(), w->txtMain());
        c.run();
        QApplication::processEvents();
        EXPECT_FALSE(ws.Busy);
        EXPECT_EQ(w->focusWidget(), w->txtMain());
        // hasFocus holds only for a widget in the active window, so it is checked only when the
        // window is active.
        if (QApplication::activeWindow() == w) {
            EXPECT_TRUE(w->txtMain()->hasFocus());
        }
    }
    // Write and read show nothing; the erase shows its question and then its report.
    EXPECT_EQ(ShownTexts().size(), 2) << "the erase's question and its report";
}

TEST_F(RunTest, UndoBringsBackTheTextAReadReplacedAndMenuAndButtonAgree) {
    Prepare();
    QAction* entry = w->findChild<QAction*>(QStringLiteral("mnuUndo"));
    QAction* button = w->ToolbarButton(QStringLiteral("undo"));
    EXPECT_FALSE(entry->isEnabled()) << "nothing to undo at the start";
    EXPECT_FALSE(button->isEnabled());
    Write();
    ASSERT_EQ(ShownTexts(), QStringList());

    // Clearing and typing make undo steps, so the entry and the button both come on.
    w->txtMain()->clear();
    QTest::keyClicks(w->txtMain(), QStringLiteral("typed here"));
    w->UpdateCommands();
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_TRUE(button->isEnabled());
    // The read brings back "a note" as an undoable replacement and marks the text unchanged.
    Read();
    ASSERT_EQ(w->txtMain()->Text(), QStringLiteral("a note"));
    EXPECT_FALSE(ws.TextChanged);
    EXPECT_TRUE(entry->isEnabled()) << "the read's replacement can be undone";
    EXPECT_TRUE(button->isEnabled());
    // One undo restores the typed text, and the entry and the button still agree.
    w->mnuUndo_Click();
    EXPECT_EQ(w->txtMain()->Text(), QStringLiteral("typed here"));
    EXPECT_EQ(entry->isEnabled(), button->isEnabled());

    // Undone to the start, both grey out together.
    while (w->txtMain()->document()->isUndoAvailable())
        w->Toolbar1_ButtonClick(QStringLiteral("undo"));
    // Undoing through the toolbar until nothing is left turns both off together.
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_FALSE(button->isEnabled());
}

// Enter gives the answer that keeps: for the window's own questions and for the operations' questions
// as the window shows them. The texts stay as they are.
TEST_F(RunTest, EveryQuestionThatDeletesOrDestroysDefaultsToTheAnswerThatKeeps) {
    Prepare();
    // Erase is answered No, then Clear Text, Clear All and closing with unsaved text are each
    // answered No.
    UiServices::NextAnswers() = {kAnswerNo};
    w->mnuErase_Click();
    w->txtMain()->setPlainText(QStringLiteral("unsaved"));
    // One No for each of the three questions that follow.
    UiServices::NextAnswers() = {kAnswerNo, kAnswerNo, kAnswerNo};
    w->mnuClearText_Click();
    w->mnuClearAll_Click();
    EXPECT_FALSE(w->close());

    // A JPEG converted (delete the original?), converted again onto its copy (overwrite it?), and the
    // copy read back beside a changed file of the hidden name (replace it?).
    std::filesystem::create_directory(tmp / "elsewhere");
    WriteBytes(tmp / "elsewhere/note.txt", "hidden");
    ws.AttachedPath = tmp / "elsewhere/note.txt";
    w->view().ShowAttachedFile();
    const std::string jpeg = tmp / "photo.jpg";
    SaveJpegOfSize(160, 120, jpeg);
    // The first write converts the JPEG and is told not to delete it. The second, from the same
    // JPEG, meets the photo.bmp the first one made and is cancelled at the overwrite question.
    // Each assignment replaces any answer left over from the previous write.
    for (int answer : {kAnswerNo, kAnswerCancel}) {
        ws.CarrierPath = jpeg;
        w->view().LoadCarrierImage();
        UiServices::NextAnswers() = {kAnswerNo, answer};
        Write();
    }
    ASSERT_TRUE(std::filesystem::exists(tmp / "photo.bmp"));
    // A file with the hidden file's name already sits in the carrier's folder, with other content.
    WriteBytes(tmp / "note.txt", "changed");
    ws.CarrierPath = tmp / "photo.bmp";
    w->view().LoadCarrierImage();
    // Yes to saving beside the carrier, No to replacing the changed file.
    UiServices::NextAnswers() = {kAnswerYes, kAnswerNo};
    Read();

    const QString unsaved = QStringLiteral("The changes to the text are not saved.\r\n\r\n");
    const std::vector<std::pair<QString, int>> expected = {
        {QStringLiteral("Are you sure you want to erase all data in \"carrier.bmp\" ?"), kAnswerNo},
        {unsaved + QStringLiteral("Do you want to clear the text anyway?"), kAnswerNo},
        {unsaved + QStringLiteral("Do you want to clear image and text anyway?"), kAnswerNo},
        {unsaved + QStringLiteral("Do you want to close the program anyway?"), kAnswerNo},
        {QStringLiteral("The data will be saved as bitmap named \"photo.bmp\".\r\n\r\nDou you want to delete the "
                        "original file \"photo.jpg\"?"),
         kAnswerNo},
        {QStringLiteral("The data will be saved as bitmap named \"photo.bmp\".\r\n\r\nDou you want to delete the "
                        "original file \"photo.jpg\"?"),
         kAnswerNo},
        {QStringLiteral("\"photo.bmp\" already exists. Quillmark will overwrite this file."), kAnswerCancel},
        {QStringLiteral("Save \"note.txt\" in the same folder as the carrier image?"), kAnswerYes},
        {Q("\"" + (tmp / "note.txt") + "\" already exists.\r\n\r\nDo you want to replace it with the hidden file?"),
         kAnswerNo},
    };
    // Each shown question is paired with the answer Enter would give. Erase, clear, close,
    // delete-the-original and replace default to No, overwrite defaults to Cancel, and saving
    // beside the carrier defaults to Yes.
    std::vector<std::pair<QString, int>> shown;
    for (const ShownMessage& m : UiServices::Shown())
        shown.emplace_back(m.text, m.defaultAnswer);
    EXPECT_EQ(shown, expected);
    // The changed file and the original JPEG are both still there.
    EXPECT_EQ(ReadBytes(tmp / "note.txt"), "changed");
    EXPECT_TRUE(std::filesystem::exists(jpeg));
}

TEST_F(RunTest, TheStatusBarSaysWhereAWriteSavedAndWhatWasPrinted) {
    Prepare();
    Write();
    EXPECT_EQ(ShownTexts(), QStringList());
    // After a write the status names the file the data was saved in.
    EXPECT_EQ(Status(), QStringLiteral("Saved in carrier.bmp"));

    const std::string jpeg = tmp / "photo.jpg";
    SaveJpegOfSize(160, 120, jpeg);
    ws.CarrierPath = jpeg;
    w->view().LoadCarrierImage();
    UiServices::NextAnswers() = {kAnswerNo};
    Write();
    EXPECT_EQ(Status(), QStringLiteral("Saved in photo.bmp")) << "the copy the data went into";

    // A write that saves nothing says nothing of saving.
    UiServices::Shown().clear();
    ws.CarrierPath = jpeg;
    w->view().LoadCarrierImage();
    UiServices::NextAnswers() = {kAnswerCancel};
    // Cancelling this JPEG write saves nothing, shows one question and leaves the status empty.
    Write();
    EXPECT_EQ(ShownTexts().size(), 1);
    EXPECT_EQ(Status(), QString());

    auto* job = dynamic_cast<FrmPrintProgress*>(w->frmPrintProgress());
    ASSERT_NE(job, nullptr);
    QByteArray pdf;
    // submit is replaced so that it keeps the printed document's bytes and reports success.
    job->submit = [&pdf](const QByteArray& pages, QString&) {
        pdf = pages;
        return true;
    };
    const QString device = Q(tmp / "sheets.pdf");
    // The printer writes to a file, whose path the status must name.
    app->printer->setOutputFileName(device);
    ws.PrinterPresent = true;
    // The page count is the document's, whatever the fonts and the paper make of the text.
    const auto pagesIn = [](const QByteArray& document) {
        // Counts the "/Type /Page" entries, with any blanks between them, but not "/Pages", the
        // PDF page tree's node.
        return static_cast<int>(
            QString::fromLatin1(document).count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?!s)"))));
    };
    struct Case {
        const char* name;
        QString text;
        bool severalPages;
    } const cases[] = {
        {"one page", QStringLiteral("one line"), false},
        {"several pages", QStringLiteral("a line\n").repeated(150), true},
    };
    // One line fits on one page and 150 lines take several. The status says "page" only for
    // exactly one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->txtMain()->setPlainText(c.text);
        pdf.clear();
        w->mnuPrint_Click();
        const int pages = pagesIn(pdf);
        EXPECT_EQ(pages > 1, c.severalPages) << pages;
        EXPECT_EQ(Status(), pages == 1 ? QStringLiteral("Sent 1 page to ") + device
                                       : QStringLiteral("Sent %1 pages to ").arg(pages) + device);
    }
}

// While a run goes on the status bar says how to stop it; work a cancelled run left behind is waited
// for with the bar moving and the status saying so, and Escape stops the waiting run too.
TEST_F(RunTest, ANewRunWaitsVisiblyForWorkACancelledRunLeftBehind) {
    SetStrongCostForTesting(1, size_t{8} << 20);
    // Shared by the background work and the Restore guard, so either can let the work end.
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Restore {
        std::shared_ptr<std::atomic<bool>> release;
        // Lets any held work end, waits until nothing runs aside, then sets the cost back.
        ~Restore() {
            *release = true;
            while (UiServices::AsideRunning() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            SetStrongCostForTesting(0, 0);
        }
    } const restore{release};
    Prepare();
    ws.StrongProtection = true;
    auto* bar = dynamic_cast<ProgressBox*>(w->view().findChild<QWidget*>(QStringLiteral("picProgBar")));
    ASSERT_NE(bar, nullptr);
    // Starts work that loops until release is set. With a cancel check that answers true, RunAside
    // returns false while the work keeps running, so exactly one piece runs aside.
    const auto leaveWorkBehind = [release] {
        *release = false;
        EXPECT_FALSE(UiServices::RunAside(
            [release] {
                while (!*release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            [] { return true; }));
        ASSERT_EQ(UiServices::AsideRunning(), 1);
    };
    const QString waiting = QStringLiteral("Waiting for the cancelled run to end (Escape cancels this one)");

    struct Case {
        const char* name;
        bool escape; // while waiting; otherwise the work ends by itself
        QStringList shown;
        QString after;
    } const cases[] = {
        {"waits, then writes", false, {}, QStringLiteral("Saved in carrier.bmp")},
        {"Escape while waiting",
         true,
         {QStringLiteral("Saving data in image aborted by user.")},
         QStringLiteral("Cancelled; the interrupted step is still ending")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiServices::Shown().clear();
        leaveWorkBehind();
        const std::string before = ReadBytes(carrier);
        int waitingTurns = 0;
        bool swept = false;
        QTimer watcher;
        watcher.setInterval(5);
        // Counts turns while the window is busy and the status shows the waiting text, noting
        // whether the bar sweeps. After five such turns it either presses Escape or lets the old
        // work end.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (!ws.Busy || Status() != waiting) return;
            swept = swept || bar->Sweeping();
            if (++waitingTurns < 5) return;
            if (c.escape) {
                QApplication::setActiveWindow(w);
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                *release = true;
            }
        });
        watcher.start();
        Write();
        watcher.stop();
        EXPECT_GE(waitingTurns, 5);
        EXPECT_TRUE(swept) << "the bar stood still while the run waited";
        EXPECT_EQ(ShownTexts(), c.shown);
        EXPECT_EQ(Status(), c.after);
        // The carrier changes only when the write went ahead.
        EXPECT_EQ(ReadBytes(carrier) != before, !c.escape);
        *release = true;
        // In the Escape case, waits up to two seconds for the status to change once the old work
        // is released. In the other case the condition holds at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Status() != c.after || !c.escape; }, 2000));
        if (c.escape) {
            // Once the old work has ended, the status is plain "Cancelled".
            EXPECT_EQ(Status(), QStringLiteral("Cancelled")) << "once the work has ended";
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Small things: choosers, the chosen program, drops on the text, what screen readers get

TEST_F(RunTest, EachChooserStartsInItsOwnLastFolder) {
    Start();
    for (const char* d : {"pictures", "files"})
        std::filesystem::create_directory(tmp / d);
    const std::string picture = tmp / "pictures/a.bmp";
    testing::SaveBmp(testing::PatternCanvas(20, 10), picture);
    WriteBytes(tmp / "files/b.txt", "b");
    UiServices::ChooserFolders().clear();
    // Two chooser answers are queued, for the first picture and the first file. The later choosers
    // find none, and are cancelled.
    UiServices::NextFiles() = {Q(picture), Q(tmp / "files/b.txt")};
    w->mnuSelectImage_Click();
    w->mnuInsertFile_Click();
    w->mnuClearImage_Click();
    w->mnuSelectImage_Click();              // cancelled
    w->mnuInsertFile_Click();               // cancelled
    ws.CarrierPath = tmp / "elsewhere.bmp"; // a carrier dropped from another folder
    w->mnuSelectImage_Click();
    // Each chooser starts in the home folder at first, then in the folder it last chose from. With
    // a carrier set, Image > Select starts in the carrier's folder, tmp.
    EXPECT_EQ(UiServices::ChooserFolders(),
              QStringList({QDir::homePath(), QDir::homePath(), Q(tmp / "pictures"), Q(tmp / "files"), Q(tmp.Path())}));
}

TEST_F(RunTest, AChosenProgramThatFailsIsReported) {
    Start();
    WriteBytes(tmp / "note.unknowntype", "x");
    struct Case {
        const char* name;
        std::string program;
        QStringList shown;
    } const cases[] = {
        {"ends with an error",
         "/bin/false",
         {QStringLiteral("\"false\" could not open \"note.unknowntype\": it ended with exit status 1.")}},
        {"ends well", "/bin/true", {}},
        {"no program", tmp / "note.unknowntype", {QStringLiteral("Can 't open or run this file.")}},
    };
    // The program is chosen through the queued chooser answer. An error exit is reported with its
    // status, a clean end says nothing, and choosing a file that is not a program gives the open
    // failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiServices::Shown().clear();
        UiServices::NextFiles() = {Q(c.program)};
        w->view().OpenAttachedFile(Q(tmp / "note.unknowntype"));
        (void)QTest::qWaitFor([] { return !UiServices::Shown().empty(); }, c.shown.isEmpty() ? 500 : 5000);
        EXPECT_EQ(ShownTexts(), c.shown);
    }
}

TEST_F(RunTest, AFileDroppedOnTheTextIsRefusedAndTextIsTaken) {
    Start();
    QWidget* zone = w->txtMain()->viewport();
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool accepted;
    } const cases[] = {
        {"a file from a file manager (list and its text)",
         [this](QMimeData& m) {
             // A file manager offers the URL list and the path as text together. The text box
             // refuses that as a whole, but takes plain text.
             m.setUrls({QUrl::fromLocalFile(Q(tmp / "note.txt"))});
             m.setText(Q(tmp / "note.txt"));
         },
         false},
        {"text", [](QMimeData& m) { m.setText(QStringLiteral("dropped words")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        c.fill(data);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
    }
}

TEST_F(RunTest, ScreenReadersGetTheRandomPoolThePrinterTheMeterAndEveryImage) {
    Prepare();
    WriteBytes(tmp / "note.txt", "n");
    ws.AttachedPath = tmp / "note.txt";
    w->view().ShowAttachedFile();
    auto* rnd = w->findChild<QLabel*>(QStringLiteral("lblRND"));
    // The random pool label explains itself in its tooltip and in its accessible description.
    EXPECT_TRUE(rnd->toolTip().contains(QStringLiteral("random pool")));
    EXPECT_TRUE(rnd->accessibleDescription().contains(QStringLiteral("mouse movements")));

    FrmPrinter chooser({QStringLiteral("PDF"), QStringLiteral("Office")}, QStringLiteral("Office"),
                       QPageLayout::Portrait, w);
    // The combo box reports the name "Printer", the chosen printer as its value, and the combo box
    // role.
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(chooser.findChild<QComboBox*>());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->text(QAccessible::Name), QStringLiteral("Printer"));
    EXPECT_EQ(combo->text(QAccessible::Value), QStringLiteral("Office"));
    EXPECT_EQ(combo->role(), QAccessible::ComboBox);

    auto* meter = dynamic_cast<ProgressBox*>(w->frmWrite()->findChild<QWidget*>(QStringLiteral("picProgBar")));
    ASSERT_NE(meter, nullptr);
    // After drawing 0.42, the meter reports 42 out of 100 and the text "42%".
    meter->Draw(0);
    meter->Draw(0.42f);
    QAccessibleInterface* value = QAccessible::queryAccessibleInterface(meter);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(value->valueInterface(), nullptr);
    EXPECT_EQ(value->valueInterface()->currentValue().toInt(), 42);
    EXPECT_EQ(value->valueInterface()->maximumValue().toInt(), 100);
    EXPECT_EQ(value->text(QAccessible::Value), QStringLiteral("42%"));

    QStringList unnamed;
    // Every label that shows a picture, in the window and in each dialog, must have an accessible
    // name.
    for (QWidget* top : std::initializer_list<QWidget*>{w, w->frmAbout(), w->frmRead(), w->frmWrite(),
                                                        w->frmPrintSetup(), w->frmPrintProgress()})
        for (QLabel* l : top->findChildren<QLabel*>())
            if (!l->pixmap().isNull() && QAccessible::queryAccessibleInterface(l)->text(QAccessible::Name).isEmpty())
                unnamed << top->objectName() + QLatin1Char('/') + l->objectName();
    EXPECT_EQ(unnamed, QStringList());
}

} // namespace
} // namespace quillmark
