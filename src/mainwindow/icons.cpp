#include "mainwindow/icons.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <cmath>

// Outside the namespace, as Q_INIT_RESOURCE requires; the resources live in a static library, whose
// initialiser no one would otherwise call.
static void InitResources() {
    Q_INIT_RESOURCE(quillmark);
}

namespace quillmark {

namespace {

QByteArray ResourceSvg(const QString& path) {
    static const bool initialised = [] {
        InitResources();
        return true;
    }();
    (void)initialised;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Every colour of the drawing turned into a light grey of its brightness, so a disabled button reads
// as switched off whatever the style does with icons.
QByteArray Greyed(QByteArray svg) {
    static const QRegularExpression colour(QStringLiteral("#([0-9a-fA-F]{6})"));
    QString text = QString::fromUtf8(svg);
    QString out;
    qsizetype last = 0;
    for (const QRegularExpressionMatch& m : colour.globalMatch(text)) {
        const unsigned rgb = m.captured(1).toUInt(nullptr, 16);
        const double lum = 0.299 * ((rgb >> 16) & 0xff) + 0.587 * ((rgb >> 8) & 0xff) + 0.114 * (rgb & 0xff);
        const int g = static_cast<int>(std::lround(170 + lum * 0.3));
        out += text.mid(last, m.capturedStart() - last);
        out += QStringLiteral("#%1%1%1").arg(g, 2, 16, QLatin1Char('0'));
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out.toUtf8();
}

QPixmap Render(QSvgRenderer& renderer, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    return pm;
}

QIcon IconFrom(const QByteArray& svg, std::initializer_list<int> sizes, bool withDisabled) {
    QIcon icon;
    if (svg.isEmpty()) return icon;
    QSvgRenderer normal(svg);
    if (!normal.isValid()) return icon;
    QSvgRenderer disabled(Greyed(svg));
    for (int size : sizes) {
        icon.addPixmap(Render(normal, size), QIcon::Normal);
        if (withDisabled) icon.addPixmap(Render(disabled, size), QIcon::Disabled);
    }
    return icon;
}

} // namespace

QIcon AppIcon() {
    return IconFrom(ResourceSvg(QStringLiteral(":/quillmark.svg")), {16, 24, 32, 48, 64, 128, 256}, false);
}

QIcon ToolbarIcon(const QString& key) {
    return IconFrom(ResourceSvg(QStringLiteral(":/toolbar/%1.svg").arg(key)), {16, 20, 24, 32, 40, 48}, true);
}

} // namespace quillmark
