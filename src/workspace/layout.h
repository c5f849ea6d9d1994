// The main window's arrangement, in twips (15 a pixel): toolbar, text box, file field, status bar,
// and at the bottom the black preview box with the image info panel beside it.
#pragma once

#include <string>

namespace quillmark {

struct MainLayout {
    // Vertical places.
    float txtMainTop = 360, txtMainHeight = 3015;
    float picFileContainerTop = 3480;
    float picStatusTop = 4440;
    float picPreviewTop = 4800, picInfoTop = 4800;
    // Horizontal places.
    float txtMainWidth = 8175, picFileContainerWidth = 7695, picInfoWidth = 5895, picStatusWidth = 7695;
    float lblRNDLeft = 6480, lblImageFileWidth = 5655, lblFileWidth = 5295;
};

// Fixed sizes of the design.
constexpr float kPicPreviewWidth = 1500, kPicPreviewHeight = 1200;
constexpr float kPicInfoHeight = 1200, kPicFileContainerHeight = 855, kPicStatusHeight = 300;
constexpr float kLblRNDWidth = 1095;
constexpr float kDesignWidth = 8130, kDesignHeight = 6180;
// The frame of the original design around the window's menu bar and client area (title bar and
// borders), used to give outer sizes whatever the window manager draws.
constexpr float kFrameWidth = 120, kFrameHeight = 390;

struct WindowMetrics {
    float innerWidth, innerHeight, outerHeight, toolbarHeight;
    bool minimized = false;
};

// Stretches the arrangement over the window; the vertical and horizontal parts apply independently,
// each only when the window is large enough and not minimised. Returns whether the horizontal part
// ran (the labels then need their paths shortened again).
bool LayoutMainWindow(const WindowMetrics& m, MainLayout& layout);

} // namespace quillmark
