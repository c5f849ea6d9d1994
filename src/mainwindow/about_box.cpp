/*
 * Builds the modal About box in its constructor alone: each child widget is placed with TwRect in
 * twips and parented to the dialog or, for the icon, to the grey panel, so Qt deletes them with
 * it. The icon, title, version, description, rule and note are fixed at construction, and the OK
 * button accepts the dialog.
 */
#include "mainwindow/about_box.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "mainwindow/icons.h"
#include "platform/twips.h"
#include "platform/ui_services.h"

namespace quillmark {

FrmAbout::FrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral(" About Quillmark"));
    // CustomizeWindowHint with only the title hint leaves the caption without its system buttons,
    // so OK, or Escape through QDialog's reject, closes the box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    // The size is fixed, converted from twips by Px, with the frame taken off the design's outer
    // size as the main window does.
    setFixedSize(Px(6045 - 120), Px(3645 - 390));

    auto* picture1 = new QFrame(this);
    picture1->setObjectName(QStringLiteral("Picture1"));
    picture1->setGeometry(TwRect(105, 105, 960, 2220));
    // Without auto-fill the panel would not paint the palette's Window colour.
    picture1->setAutoFillBackground(true);
    QPalette grey = picture1->palette();
    grey.setColor(QPalette::Window, QColor(224, 224, 224));
    picture1->setPalette(grey);
    auto* image1 = new QLabel(picture1);
    image1->setObjectName(QStringLiteral("Image1"));
    // The geometry is relative to the grey panel, so the icon's bottom edge at 1320 + 720 = 2040
    // twips stays within the panel's 2220.
    image1->setGeometry(TwRect(120, 1320, 728, 720));
    image1->setPixmap(AppIcon().pixmap(Px(728), Px(720)));
    // The pixmap is rendered at the label's pixel size and scaled to fill it if Px rounding
    // differs.
    image1->setScaledContents(true);
    UiServices::Describe(image1, "Quillmark icon", "The program's icon: a quill over a picture.");

    auto* lblTitle = new QLabel(QStringLiteral("Quillmark"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont big = font();
    big.setPointSize(18);
    big.setBold(true);
    lblTitle->setFont(big);
    QPalette blue = lblTitle->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    lblTitle->setPalette(blue);
    lblTitle->setGeometry(TwRect(1260, 120, 4725, 495));

    auto* lblVersion = new QLabel(QStringLiteral("Version " QUILLMARK_VERSION), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setGeometry(TwRect(1260, 600, 4605, 255));

    auto* lblDescription = new QLabel(this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    // The text keeps CR LF breaks like the program's other texts; the label needs a bare LF.
    lblDescription->setText(
        QStringLiteral("Crypto-secure steganography.\r\nRPP Random Pixel Positioning, generated with MORVA.")
            .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    lblDescription->setWordWrap(true);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDescription->setGeometry(TwRect(1260, 960, 4635, 1300));

    auto* frame1 = new QFrame(this);
    frame1->setObjectName(QStringLiteral("Frame1"));
    frame1->setFrameShape(QFrame::HLine);
    frame1->setGeometry(TwRect(105, 2310, 5790, 120));

    auto* lblWarning = new QLabel(this);
    lblWarning->setObjectName(QStringLiteral("lblWarning"));
    lblWarning->setWordWrap(true);
    lblWarning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblWarning->setText(QStringLiteral(
        "Quillmark hides a text and a file in the colour bits of a picture. The passphrase decides where "
        "the bits go; only Strong protection also encrypts them."));
    QFont small = font();
    // The note takes 90% of the dialog's own font size, so it follows a larger system font.
    small.setPointSizeF(font().pointSizeF() * 0.9);
    lblWarning->setFont(small);
    lblWarning->setGeometry(TwRect(105, 2460, 4350, 780));

    auto* cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // Being the default button, OK answers Enter.
    cmdOK->setDefault(true);
    cmdOK->setGeometry(TwRect(4515, 2520, 1365, 375));
    UiServices::Describe(cmdOK, nullptr, "Closes the About box.");
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace quillmark
