// The window's command line: the picture it starts with is selected as Image > Select would select
// it, and a wrong command line is refused with a message and status 2 before any window opens.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProcess>

#include <memory>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/startup.h"
#include "image_files.h"
#include "mainwindow/main_window.h"
#include "morva/entropy.h"
#include "platform/settings.h"
#include "platform/ui_services.h"

namespace quillmark {
namespace {

using testing::TempDir;
using testing::WriteBytes;

// Converts a std::string path into the QString that the widgets and Qt's file calls take.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Names are resolved against "/home/u" as the working folder, so "photo.jpg" and
// "./pics/../photo.jpg" both give "/home/u/photo.jpg". Qt's own options pass through: -platform
// with its value, --style=fusion and -reverse. "--" makes the next argument a name even though it
// starts with "-". A help option anywhere wins over extra pictures. A refusal carries the reason
// that QuillmarkProgram expects on standard error.
TEST(ParseStartArguments, PictureOptionsAndRefusals) {
    using A = StartArguments::Action;
    struct Case {
        std::vector<std::string> args;
        A action;
        std::string picture;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {{}, A::Start, "", ""},
        {{"/p/photo.jpg"}, A::Start, "/p/photo.jpg", ""},
        {{"photo.jpg"}, A::Start, "/home/u/photo.jpg", ""},
        {{"./pics/../photo.jpg"}, A::Start, "/home/u/photo.jpg", ""},
        {{"--", "-odd name.bmp"}, A::Start, "/home/u/-odd name.bmp", ""},
        {{"-platform", "offscreen", "--style=fusion", "-reverse", "a.bmp"}, A::Start, "/home/u/a.bmp", ""},
        {{"--help", "a.bmp", "b.bmp"}, A::Help, "", ""},
        {{"a.bmp", "-h"}, A::Help, "", ""},
        {{"--version"}, A::Version, "", ""},
        {{"a.bmp", "b.bmp"}, A::Refuse, "", "only one picture can be opened, 2 were given"},
        {{"--bogus"}, A::Refuse, "", "unknown option --bogus"},
        {{"-x", "a.bmp"}, A::Refuse, "", "unknown option -x"},
        {{"-reverse=1"}, A::Refuse, "", "unknown option -reverse=1"},
        {{"a.bmp", "-style"}, A::Refuse, "", "option -style needs a value"},
        {{""}, A::Refuse, "", "the picture's name is empty"},
    };
    for (const Case& c : cases) {
        // Each argument is put in brackets, so the trace shows an empty argument, or one with
        // blanks, as it really is.
        std::string joined;
        for (const std::string& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const StartArguments got = ParseStartArguments(c.args, "/home/u");
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.picture, c.picture);
        EXPECT_EQ(got.problem, c.problem);
    }
}

// What the window shows about its carrier, and what it said on the way.
struct CarrierView {
    // Everything that is compared between starting with a picture and choosing it in Image >
    // Select. The defaulted operator== lets one EXPECT_EQ cover every field.
    std::string carrierPath;
    QString imageFile, imageInfo;
    bool previewShown = false;
    bool writeEnabled = false;
    QStringList messages;
    bool operator==(const CarrierView&) const = default;
};

// Lets Google Test print a CarrierView in a failure message instead of dumping its bytes.
void PrintTo(const CarrierView& v, std::ostream* os) {
    *os << "path=" << v.carrierPath << " file=" << v.imageFile.toStdString() << " info=" << v.imageInfo.toStdString()
        << " preview=" << v.previewShown << " write=" << v.writeEnabled
        << " messages=" << v.messages.join(QStringLiteral(" | ")).toStdString();
}

class StartPictureTest : public ::testing::Test {
protected:
    // US English makes numbers group with commas, as in "2,930". Script(true) sends the message
    // boxes to UiServices::Shown(), where the test reads them.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UiServices::Script(true);
    }

    // A fresh window as main makes it, the carrier chosen by select(window), then what it shows.
    template <typename Select> CarrierView Run(Select select) {
        // The record is cleared first, so the messages compared are only those of this run. The
        // Workspace is local, so each run starts with no carrier.
        UiServices::Shown().clear();
        Workspace ws;
        // Each run makes its own application through StartUp, with its configuration file in the
        // temporary folder. Both paths being compared therefore start from the same state.
        auto app = StartUp(ws, std::make_unique<ConfigStore>(ConfigStore::AtPath(Q(tmp / "quillmark.ini"))), true,
                           [](FrmMainParts& parts) { parts.quitOnClose = false; });
        FrmMain* w = app->frmMain.get();
        w->txtMain()->setPlainText(QStringLiteral("a note")); // so that Write depends on the carrier only
        select(*w);
        // Lets queued events finish before the labels and actions are read.
        QApplication::processEvents();
        CarrierView v;
        v.carrierPath = ws.CarrierPath;
        v.imageFile = w->findChild<QLabel*>(QStringLiteral("lblImageFile"))->text();
        v.imageInfo = w->findChild<QLabel*>(QStringLiteral("lblImageInfo"))->text();
        // isVisibleTo(w) asks whether the preview would be visible if w were shown, which does not
        // depend on the window itself being on screen.
        v.previewShown = w->findChild<QLabel*>(QStringLiteral("imgPreview"))->isVisibleTo(w);
        v.writeEnabled = w->findChild<QAction*>(QStringLiteral("mnuWrite"))->isEnabled();
        for (const ShownMessage& m : UiServices::Shown())
            v.messages << m.text;
        // The text is marked unchanged before the application goes, as Stop does in the window
        // tests, because closing with changed text raises a question.
        ws.TextChanged = false;
        return v;
    }

    // Parses the argument with the temporary folder as the working folder, as a terminal opened
    // there would. A parse that does not give Start is reported as a failure.
    CarrierView StartedWith(const std::string& argument) {
        const StartArguments args = ParseStartArguments({argument}, tmp.Path());
        EXPECT_EQ(args.action, StartArguments::Action::Start);
        return Run([&](FrmMain& w) { SelectStartPicture(w, args); });
    }

    // Queues the path as the chooser's next answer, then runs the menu command that shows the
    // chooser. The picture thus arrives the way a user would choose it.
    CarrierView ChosenInImageSelect(const std::string& path) {
        return Run([&](FrmMain& w) {
            UiServices::NextFiles().push_back(Q(path));
            w.mnuSelectImage_Click();
        });
    }

    TempDir tmp;
};

// 2,930 Kb matches 1000 × 1000 × 3 / 1024 = 2929.69, rounded. A JPEG of this size brings the
// conversion notice, and it is the only message expected.
TEST_F(StartPictureTest, APictureArgumentIsSelectedAsImageSelectWould) {
    QImage big(1000, 1000, QImage::Format_RGB32);
    big.fill(qRgb(40, 120, 200));
    ASSERT_TRUE(big.save(Q(tmp / "big.jpg"), "JPEG", 80));

    const CarrierView started = StartedWith("big.jpg"); // relative, as a terminal user types it
    EXPECT_EQ(started.carrierPath, tmp / "big.jpg");
    EXPECT_TRUE(started.previewShown);
    EXPECT_TRUE(started.writeEnabled);
    EXPECT_EQ(started.imageInfo, QStringLiteral("2,930 Kb when converted to bitmap"));
    EXPECT_EQ(started.messages,
              QStringList{QStringLiteral(
                  "Quillmark will save this image as bitmap (bmp).\r\n\r\nThe new file size will be 2,930 Kb.")});
    // Starting with the argument and choosing the same file in Image > Select must give an
    // identical view, messages included.
    EXPECT_EQ(started, ChosenInImageSelect(tmp / "big.jpg"));
}

TEST_F(StartPictureTest, AMissingPictureIsReportedAsImageSelectWould) {
    const CarrierView started = StartedWith(tmp / "missing.bmp");
    EXPECT_EQ(started.carrierPath, ""); // a picture that fails to load leaves no carrier chosen
    EXPECT_FALSE(started.previewShown);
    ASSERT_EQ(started.messages.size(), 1);
    // Only the first line and the blank line after it are fixed; the reason that follows comes
    // from the loader.
    EXPECT_TRUE(started.messages[0].startsWith(QStringLiteral("Failed loading missing.bmp\r\n\r\n")))
        << started.messages[0].toStdString();
    EXPECT_EQ(started, ChosenInImageSelect(tmp / "missing.bmp"));
}

// The program itself: a wrong command line gets its reason and the usage on standard error and
// status 2, before a window (or even a display) is needed.
TEST(QuillmarkProgram, RefusesAWrongCommandLineAndAnswersHelpAndVersion) {
    // Runs the built program itself, whose path comes from the QUILLMARK_GUI definition. The
    // display variables are removed so the program cannot reach a display. Help, version and
    // refusals must still end normally with the expected status.
    struct Case {
        QStringList args;
        int status;
        QString out, err; // what each stream starts with; "" when it must stay empty
    };
    // An empty expected start means the stream must be empty. Otherwise the output only has to
    // begin with it, so the usage text after the reason is not pinned down.
    auto matches = [](const QString& got, const QString& start) {
        return start.isEmpty() ? got.isEmpty() : got.startsWith(start);
    };
    const std::vector<Case> cases = {
        {{"a.bmp", "b.bmp"}, 2, "", "quillmark: only one picture can be opened, 2 were given\n\nUsage: quillmark"},
        {{"--frobnicate"}, 2, "", "quillmark: unknown option --frobnicate\n\nUsage: quillmark"},
        {{"--version"}, 0, "quillmark " QUILLMARK_VERSION "\n", ""},
        {{"--help"}, 0, "Usage: quillmark [PICTURE]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, no window could open; the answers
        // here have to come before any display is needed.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLMARK_GUI), c.args);
        // Waits twenty seconds at most for the program to end.
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        // Status 2 for a refused command line, 0 for help and for version.
        EXPECT_EQ(p.exitCode(), c.status);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(matches(out, c.out)) << out.toStdString();
        EXPECT_TRUE(matches(err, c.err)) << err.toStdString();
    }
}

} // namespace
} // namespace quillmark
