#pragma once

#include <QRect>
#include <cmath>

namespace quillmark {

// The design is measured in twips; a pixel is 15 of them (96 dots per inch).
constexpr double kTwipsPerPixel = 15.0;
inline int Px(double twips) {
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}
inline double Twips(double pixels) {
    return pixels * kTwipsPerPixel;
}
inline QRect TwRect(double left, double top, double width, double height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

} // namespace quillmark
