// Printing: the line and page layout against a recording printer with fixed metrics, the print setup
// dialog, and one real job into a PDF read back with poppler's tools.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "image_files.h"
#include "platform/settings.h"
#include "platform/ui_services.h"
#include "printing/print_dialogs.h"
#include "printing/print_layout.h"

namespace quillmark {
namespace {

// Every character 100 twips wide, lines 200 high.
class RecordingTarget : public PrintTarget {
public:
    RecordingTarget(double width, double height) : width_(width), height_(height) {}
    struct Line {
        int page;
        double x, y;
        QString text;
    };
    std::vector<Line> lines;
    int page = 1;
    int endDocs = 0, aborts = 0;

    double PageWidth() override { return width_; }
    double PageHeight() override { return height_; }
    double TextWidth(const QString& t) override { return 100.0 * static_cast<double>(t.size()); }
    double TextHeight(const QString&) override { return 200; }
    void PrintLine(double x, double y, const QString& line) override { lines.push_back({page, x, y, line}); }
    void NewPage() override { ++page; }
    void EndDoc() override { ++endDocs; }
    void AbortDoc() override { ++aborts; }

    QStringList Texts() const {
        QStringList out;
        for (const Line& l : lines)
            out << l.text;
        return out;
    }

private:
    double width_, height_;
};

const PrintMargins kNoMargins{0, 0, 0, 0};

TEST(PrintTextLayout, WrapsLinesAtBreaksAndCharacters) {
    struct Case {
        const char* name;
        QString text;
        double pageWidth; // with no margins, 10 characters a line at 1000
        QStringList expected;
    } const cases[] = {
        {"a last line of one character", QStringLiteral("abc\nX"), 1000, {"abc", "X"}},
        {"a wrapped last piece of one character", QStringLiteral("0123456789X"), 1000, {"0123456789", "X"}},
        {"no empty line after a final line break", QStringLiteral("abc\n"), 1000, {"abc"}},
        {"CR LF is one line break", QStringLiteral("ab\r\ncd"), 1000, {"ab", "cd"}},
        {"a line exactly the usable width fits", QStringLiteral("0123456789"), 1000, {"0123456789"}},
        {"the blank stays at the wrap, the next line starts with the word",
         QStringLiteral("hello world again"),
         1000,
         {"hello ", "world ", "again"}},
        {"wraps after . , : )", QStringLiteral("ab,cdefg:hijk"), 1000, {"ab,cdefg:", "hijk"}},
        {"a word longer than the line is cut at the last fitting character",
         QStringLiteral("abcdefghijklmno pq"),
         1000,
         {"abcdefghij", "klmno pq"}},
        {"a line starting with a blank is cut inside the text",
         QStringLiteral(" abcdefghijklmn"),
         1000,
         {" abcdefghi", "jklmn"}},
        {"empty lines are printed", QStringLiteral("a\n\nb"), 1000, {"a", "", "b"}},
        {"an empty text prints one empty line", QString(), 1000, {""}},
        {"not even one character fits: each alone", QStringLiteral("abc"), 50, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget t(c.pageWidth, 10000);
        EXPECT_TRUE(PrintTextLayout(c.text, kNoMargins, t, {}));
        EXPECT_EQ(t.Texts(), c.expected);
        EXPECT_EQ(t.endDocs, 1);
        EXPECT_EQ(t.aborts, 0);
        for (size_t i = 0; i < t.lines.size(); ++i)
            EXPECT_EQ(t.lines[i].y, 200.0 * static_cast<double>(i)) << i;
    }
}

TEST(PrintTextLayout, MarginsPlaceTextAndTheBottomMarginStartsANewPage) {
    // 10000 x 10000 with 5 % margins: lines from y = 500, and a line must end by 9500, so 45 a page.
    for (const int count : {45, 46}) {
        SCOPED_TRACE(count);
        QStringList in;
        for (int i = 0; i < count; ++i)
            in << QStringLiteral("line %1").arg(i);
        RecordingTarget t(10000, 10000);
        EXPECT_TRUE(PrintTextLayout(in.join(QLatin1Char('\n')), PrintMargins{}, t, {}));
        ASSERT_EQ(t.lines.size(), static_cast<size_t>(count));
        EXPECT_EQ(t.lines.front().x, 500);
        EXPECT_EQ(t.lines.front().y, 500);
        EXPECT_EQ(t.lines[44].y, 9300);
        EXPECT_EQ(t.lines[44].page, 1);
        if (count == 46) {
            EXPECT_EQ(t.lines[45].page, 2);
            EXPECT_EQ(t.lines[45].y, 500);
        }
        EXPECT_EQ(t.page, count == 45 ? 1 : 2);
    }
    // The side margins narrow the line: 90 characters fit.
    RecordingTarget t(10000, 10000);
    PrintTextLayout(QString(91, QLatin1Char('x')), PrintMargins{}, t, {});
    EXPECT_EQ(t.Texts(), (QStringList{QString(90, QLatin1Char('x')), QStringLiteral("x")}));
}

TEST(PrintTextLayout, CancelAbortsTheDocument) {
    RecordingTarget t(1000, 10000);
    int values = 0, lastValue = -1, maximum = 0;
    PrintProgress p;
    p.setMaximum = [&](int m) { maximum = m; };
    p.setValue = [&](int v) {
        ++values;
        lastValue = v;
    };
    p.cancelled = [&] { return t.lines.size() >= 2; };
    EXPECT_FALSE(PrintTextLayout(QStringLiteral("one\ntwo\nthree\nfour"), kNoMargins, t, p));
    EXPECT_EQ(t.Texts(), (QStringList{"one", "two"}));
    EXPECT_EQ(t.aborts, 1);
    EXPECT_EQ(t.endDocs, 0);
    EXPECT_EQ(lastValue, 0);        // the bar is emptied
    EXPECT_EQ(maximum, 18 + 3 + 4); // CR LF counts two, plus four
}

// ---------------------------------------------------------------------------------------------------

class PrintSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.PrintTop = ws.PrintBottom = ws.PrintLeft = ws.PrintRight = 5;
        ws.PrintSize = 11;
    }
    QString IniPath() const { return QString::fromStdString(tmp / "print.ini"); }
    // Shows the dialog and lets its focus handling run before the test types.
    void Show(FrmPrintSetup& d) {
        d.show();
        QApplication::processEvents();
    }
    static void Retype(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    testing::TempDir tmp;
    Workspace ws;
    QPrinter printer;
    ConfigStore config = ConfigStore::AtPath(IniPath());
};

TEST_F(PrintSetupTest, MarginPairsAbove95PercentGoBackTo5) {
    FrmPrintSetup d(ws, printer, &config, nullptr);
    Show(d);
    Retype(d.txtMarge(1), QStringLiteral("40"));
    Retype(d.txtMarge(0), QStringLiteral("60"));
    EXPECT_EQ(d.txtMarge(0)->text(), QStringLiteral("5"));
    EXPECT_EQ(d.txtMarge(1)->text(), QStringLiteral("5"));

    Retype(d.txtMarge(1), QStringLiteral("0"));
    Retype(d.txtMarge(0), QStringLiteral("95"));
    EXPECT_EQ(d.txtMarge(0)->text(), QStringLiteral("95"));
    EXPECT_EQ(d.txtMarge(1)->text(), QStringLiteral("0"));

    Retype(d.txtMarge(2), QStringLiteral("50"));
    Retype(d.txtMarge(3), QStringLiteral("46"));
    EXPECT_EQ(d.txtMarge(2)->text(), QStringLiteral("5"));
    EXPECT_EQ(d.txtMarge(3)->text(), QStringLiteral("5"));
}

TEST_F(PrintSetupTest, FieldsTakeOnlyDigits) {
    FrmPrintSetup d(ws, printer, &config, nullptr);
    Show(d);
    Retype(d.txtSize(), QStringLiteral("a1b"));
    EXPECT_EQ(d.txtSize()->text(), QStringLiteral("1"));
    Retype(d.txtMarge(2), QStringLiteral("-7."));
    EXPECT_EQ(d.txtMarge(2)->text(), QStringLiteral("7"));
    // Delete, with the DEL character X11 attaches, is no character: it edits.
    d.txtMarge(2)->setCursorPosition(0);
    QTest::sendKeyEvent(QTest::Press, d.txtMarge(2), Qt::Key_Delete, QString(QChar(0x7F)), Qt::NoModifier);
    EXPECT_EQ(d.txtMarge(2)->text(), QString());
}

TEST_F(PrintSetupTest, TheSheetFollowsTheOrientation) {
    FrmPrintSetup d(ws, printer, &config, nullptr);
    EXPECT_EQ(d.picBlad()->size(), QSize(105, 145));
    printer.setPageOrientation(QPageLayout::Landscape);
    d.LayoutSheet();
    EXPECT_EQ(d.picBlad()->size(), QSize(145, 105)); // 2175 x 1575 twips
}

TEST_F(PrintSetupTest, OkStoresOnlyWhatWasEdited) {
    {
        SCOPED_TRACE("opened and closed with OK");
        FrmPrintSetup d(ws, printer, &config, nullptr);
        Show(d);
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(config.Get(QStringLiteral("PrintSize"), QStringLiteral("absent")), QStringLiteral("absent"));
        EXPECT_EQ(config.Get(QStringLiteral("PrintTop"), QStringLiteral("absent")), QStringLiteral("absent"));
    }
    {
        SCOPED_TRACE("font size edited");
        FrmPrintSetup d(ws, printer, &config, nullptr);
        Show(d);
        Retype(d.txtSize(), QStringLiteral("14"));
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
        EXPECT_EQ(ws.PrintSize, 14);
        ConfigStore reread = ConfigStore::AtPath(IniPath());
        EXPECT_EQ(reread.Get(QStringLiteral("PrintSize"), {}), QStringLiteral("14"));
        EXPECT_EQ(reread.Get(QStringLiteral("PrintTop"), {}), QStringLiteral("5"));
    }
}

TEST_F(PrintSetupTest, FieldValuesKeepTheirSignAndStoredValuesShowWhole) {
    struct Case {
        const char* text;
        double value;
    } const cases[] = {
        {"-7", -7}, {"  12ab", 12}, {"+3", 3}, {"7.5", 7.5}, {"1.2.3", 1.2}, {"-", 0}, {"abc", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(FrmPrintSetup::FieldValue(QString::fromLatin1(c.text)), c.value);
    }
    // A value of three digits stored by hand is shown as it is; what the user types stays at two.
    ws.PrintSize = 100;
    ws.PrintTop = -3;
    FrmPrintSetup d(ws, printer, &config, nullptr);
    Show(d);
    EXPECT_EQ(d.txtSize()->text(), QStringLiteral("100"));
    EXPECT_EQ(d.txtMarge(0)->text(), QStringLiteral("-3"));
    Retype(d.txtSize(), QStringLiteral("123"));
    EXPECT_EQ(d.txtSize()->text(), QStringLiteral("12"));
}

// Opens the modal chooser that Printer... shows, sets it and presses button.
void AnswerPrinterChooser(FrmPrintSetup& d, const QString& printer, bool landscape, const char* button,
                          QStringList* buttonTexts = nullptr) {
    QTimer::singleShot(0, &d, [&d, printer, landscape, button, buttonTexts] {
        auto* chooser = d.findChild<FrmPrinter*>(QStringLiteral("frmPrinter"));
        ASSERT_NE(chooser, nullptr);
        if (buttonTexts)
            for (auto* b : chooser->findChildren<QPushButton*>())
                *buttonTexts << b->text();
        chooser->findChild<QComboBox*>(QStringLiteral("cboPrinter"))->setCurrentText(printer);
        chooser->findChild<QRadioButton*>(QString::fromLatin1(landscape ? "optLandscape" : "optPortrait"))
            ->setChecked(true);
        chooser->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    });
}

TEST_F(PrintSetupTest, ThePrinterChooserOnlyChoosesAndItsChoiceIsKept) {
    FrmPrintSetup d(ws, printer, &config, nullptr);
    d.printerNames = [] { return QStringList{QStringLiteral("Office"), QStringLiteral("Cellar")}; };
    Show(d);
    auto* cmdPrinter = d.findChild<QPushButton*>(QStringLiteral("cmdPrinter"));

    AnswerPrinterChooser(d, QStringLiteral("Cellar"), true, "cmdCancel");
    cmdPrinter->click();
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_EQ(config.Get(QStringLiteral("Printer"), QStringLiteral("absent")), QStringLiteral("absent"));

    QStringList buttons;
    AnswerPrinterChooser(d, QStringLiteral("Cellar"), true, "cmdOK", &buttons);
    cmdPrinter->click();
    for (const QString& b : buttons)
        EXPECT_FALSE(b.contains(QStringLiteral("Print"))) << b.toStdString() << ": the chooser prints nothing";
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(d.picBlad()->size(), QSize(145, 105));
    ConfigStore reread = ConfigStore::AtPath(IniPath());
    EXPECT_EQ(reread.Get(QStringLiteral("Printer"), {}), QStringLiteral("Cellar"));
    EXPECT_EQ(reread.Get(QStringLiteral("Orientation"), {}), QStringLiteral("2"));
}

// ---------------------------------------------------------------------------------------------------
// The job: nothing reaches the printing system before the last page, and nothing after a cancel

class PrintJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        UiServices::Script(true);
        ws.PrintTop = ws.PrintBottom = ws.PrintLeft = ws.PrintRight = 5;
        ws.PrintSize = 11;
        for (int i = 1; i <= 400; ++i)
            lines << QStringLiteral("Line%1").arg(i, 3, 10, QLatin1Char('0'));
        job.text = [this] {
            if (whileRunning) QTimer::singleShot(0, &job, whileRunning); // runs at the job's first event pass
            return lines.join(QLatin1Char('\n'));
        };
        job.submit = [this](const QByteArray& pdf, QString&) {
            submitted.push_back(pdf);
            return true;
        };
    }
    Workspace ws;
    QPrinter printer{QPrinter::HighResolution};
    FrmPrintProgress job{ws, printer, nullptr};
    QStringList lines;
    std::function<void()> whileRunning;
    std::vector<QByteArray> submitted;
};

TEST_F(PrintJobTest, AFinishedJobIsSubmittedOnceAsAWholeDocument) {
    EXPECT_TRUE(job.RunJob());
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_TRUE(submitted[0].startsWith("%PDF-"));
    EXPECT_TRUE(submitted[0].trimmed().endsWith("%%EOF"));
    EXPECT_TRUE(UiServices::Shown().empty());
}

TEST_F(PrintJobTest, CancelOrEscapeSubmitsNothing) {
    struct Case {
        const char* name;
        std::function<void(FrmPrintProgress&)> cancel;
    } const cases[] = {
        {"Cancel button", [](FrmPrintProgress& d) { d.findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click(); }},
        {"Escape", [](FrmPrintProgress& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"title bar's close button", [](FrmPrintProgress& d) { d.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        submitted.clear();
        bool cancelledWhileRunning = false, goneAtOnce = false;
        whileRunning = [this, &c, &cancelledWhileRunning, &goneAtOnce] {
            cancelledWhileRunning = job.Running();
            c.cancel(job);
            goneAtOnce = !job.isVisible();
        };
        job.exec(); // as Print shows it: the job runs once the dialog is up
        EXPECT_TRUE(cancelledWhileRunning);
        EXPECT_TRUE(goneAtOnce) << "the dialog waited for the job to wind down";
        EXPECT_TRUE(ws.PrintCancel);
        EXPECT_TRUE(submitted.empty());
        EXPECT_FALSE(job.Running());
        EXPECT_FALSE(job.isVisible());
    }
}

// Ctrl+P then Escape at once: the dialog closes before its job begins, and no job begins after it.
TEST_F(PrintJobTest, EscapeBeforeTheJobBeginsStartsNoJob) {
    QTimer::singleShot(0, &job, [this] { QTest::keyClick(&job, Qt::Key_Escape); });
    job.exec();
    QApplication::processEvents();
    EXPECT_FALSE(job.isVisible());
    EXPECT_TRUE(submitted.empty());
}

TEST_F(PrintJobTest, AFailedSubmissionIsReported) {
    job.submit = [](const QByteArray&, QString& error) {
        error = QStringLiteral("lp: The printer or class does not exist.");
        return false;
    };
    EXPECT_FALSE(job.RunJob());
    ASSERT_EQ(UiServices::Shown().size(), 1u);
    EXPECT_EQ(UiServices::Shown()[0].text,
              QStringLiteral("Printing failed.\r\n\r\nlp: The printer or class does not exist."));
    EXPECT_EQ(UiServices::Shown()[0].icon, MsgIcon::Critical);
}

// ---------------------------------------------------------------------------------------------------

QString RunTool(const QString& tool, const QStringList& args) {
    QProcess p;
    p.start(tool, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << tool.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << tool.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(PrintJob, PrintsEveryLineIntoAPdf) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "poppler-utils (pdftotext, pdfinfo) not installed";
    testing::TempDir tmp;
    const QString pdf = QString::fromStdString(tmp / "job.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    Workspace ws;
    ws.PrintTop = ws.PrintBottom = ws.PrintLeft = ws.PrintRight = 5;
    ws.PrintSize = 11;
    QStringList lines;
    for (int i = 1; i <= 120; ++i)
        lines << QStringLiteral("Line%1").arg(i, 3, 10, QLatin1Char('0'));
    FrmPrintProgress job(ws, printer, nullptr);
    job.text = [&] { return lines.join(QLatin1Char('\n')); };
    ASSERT_TRUE(job.RunJob());
    EXPECT_FALSE(job.Running());

    const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    // 11 point lines on A4 less 10 %: between 40 and 70 a page.
    const int pageCount = pages.captured(1).toInt();
    EXPECT_GE(pageCount, 2);
    EXPECT_LE(pageCount, 3);

    const QStringList printed = RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})
                                    .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    EXPECT_EQ(printed, lines);
}

} // namespace
} // namespace quillmark
