#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace quillmark {

// A progress box with persistent drawing: it shows the largest fraction drawn since it was last
// cleared with 0. It repaints only when the drawn width in pixels changes, so that drawing per byte
// costs next to nothing.
// Screen readers see it as a progress bar whose value is the drawn fraction in percent.
class ProgressBox : public QWidget {
public:
    explicit ProgressBox(QWidget* parent = nullptr);
    void Draw(float fraction);
    // While on, a block runs across the empty box: work goes on whose end cannot be foreseen.
    void Sweep(bool on);
    bool Sweeping() const { return sweep_.isActive(); }
    float Fraction() const { return fraction_; }
    int DrawnWidth() const { return drawnWidth_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int WidthFor(float f) const;
    float fraction_ = 0;
    int drawnWidth_ = 0;
    QTimer sweep_;
    int sweepStep_ = 0;
};

} // namespace quillmark
