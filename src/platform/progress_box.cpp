#include "platform/progress_box.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quillmark {

ProgressBox::ProgressBox(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, QColor(0, 0, 192));
    setPalette(p);
    sweep_.setInterval(40);
    connect(&sweep_, &QTimer::timeout, this, [this] {
        ++sweepStep_;
        update();
    });
}

void ProgressBox::Sweep(bool on) {
    if (on == sweep_.isActive()) return;
    sweepStep_ = 0;
    if (on)
        sweep_.start();
    else
        sweep_.stop();
    update();
}

int ProgressBox::WidthFor(float f) const {
    if (f <= 0) return 0;
    return static_cast<int>(std::min<double>(width(), std::ceil(static_cast<double>(f) * width())));
}

void ProgressBox::Draw(float fraction) {
    if (fraction == 0)
        fraction_ = 0;
    else
        fraction_ = std::max(fraction_, fraction);
    const int w = WidthFor(fraction_);
    if (w != drawnWidth_) {
        drawnWidth_ = w;
        update();
    }
}

void ProgressBox::resizeEvent(QResizeEvent*) {
    drawnWidth_ = WidthFor(fraction_);
}

void ProgressBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (drawnWidth_ > 0) painter.fillRect(0, 0, drawnWidth_, height(), palette().color(QPalette::WindowText));
    if (sweep_.isActive() && width() > 0) {
        const int block = std::max(4, width() / 5);
        const int x = (sweepStep_ * 4) % (width() + block) - block;
        painter.fillRect(x, 0, block, height(), palette().color(QPalette::WindowText));
    }
}

} // namespace quillmark
