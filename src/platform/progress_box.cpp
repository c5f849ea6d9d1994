/*
 * Shows a fraction as a filled bar that never shrinks until cleared, with an optional moving
 * block, and reports it to screen readers as a percent. Draw keeps the largest fraction, tells
 * accessibility about changes and repaints only when the pixel width changes. resizeEvent
 * recomputes that width, and paintEvent draws the background, bar, block and edge. The
 * constructor's timer advances the block every 40 ms while Sweep has it running.
 */
#include "platform/progress_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quillmark {

namespace {

// Answers the value interface as a progress bar from 0 to 100, read from the box it was made for.
class ProgressBoxAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressBoxAccessible(ProgressBox* box) : QAccessibleWidget(box, QAccessible::ProgressBar), box_(box) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(Percent()) + QLatin1Char('%');
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Percent(); }
    void setCurrentValue(const QVariant&) override {} // shown, not set
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // A fraction above 1 reads as 100; 0.374 gives lround(37.4) = 37.
    int Percent() const { return static_cast<int>(std::lround(std::min(1.0f, box_->Fraction()) * 100)); }
    ProgressBox* box_;
};

// The box has no meta-object of its own: the factory is asked as for any QWidget.
QAccessibleInterface* ProgressBoxInterface(const QString&, QObject* object) {
    if (auto* box = dynamic_cast<ProgressBox*>(object)) return new ProgressBoxAccessible(box);
    return nullptr;
}

} // namespace

ProgressBox::ProgressBox(QWidget* parent) : QWidget(parent) {
    // The static's initializer runs once per process, so only the first box installs the factory.
    static const bool described = (QAccessible::installFactory(&ProgressBoxInterface), true);
    (void)described;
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

// Ceil makes any positive fraction show: 0.001 of 200 px gives ceil(0.2) = 1. The result is capped
// at the width for fractions above 1.
int ProgressBox::WidthFor(float f) const {
    if (f <= 0) return 0;
    return static_cast<int>(std::min<double>(width(), std::ceil(static_cast<double>(f) * width())));
}

void ProgressBox::Draw(float fraction) {
    const float before = fraction_;
    // Only 0 clears; any other value below the current one is ignored, so the bar never moves
    // back.
    if (fraction == 0)
        fraction_ = 0;
    else
        fraction_ = std::max(fraction_, fraction);
    // Screen readers hear only real changes, not every repeated call.
    if (fraction_ != before && QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, static_cast<int>(std::lround(std::min(1.0f, fraction_) * 100)));
        QAccessible::updateAccessibility(&changed);
    }
    const int w = WidthFor(fraction_);
    // Same width in pixels, no repaint.
    if (w != drawnWidth_) {
        drawnWidth_ = w;
        update();
    }
}

void ProgressBox::resizeEvent(QResizeEvent*) {
    // The stored fraction is mapped onto the new width, so paintEvent draws it at the new size.
    drawnWidth_ = WidthFor(fraction_);
}

void ProgressBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (drawnWidth_ > 0) painter.fillRect(0, 0, drawnWidth_, height(), palette().color(QPalette::WindowText));
    if (sweep_.isActive() && width() > 0) {
        const int block = std::max(4, width() / 5);
        // With a width of 200 the block is 40: x = (step*4) % 240 - 40, so it starts fully off the
        // left edge at -40 and wraps after 60 ticks.
        const int x = (sweepStep_ * 4) % (width() + block) - block;
        painter.fillRect(x, 0, block, height(), palette().color(QPalette::WindowText));
    }
    // The white box's edge, so that an empty box shows on a light panel too.
    painter.setPen(palette().color(QPalette::Active, QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace quillmark
