// The main window's arrangement, in twips (15 a pixel): toolbar, text box, file field, status bar,
// and at the bottom the black preview box with the image info panel beside it.
#pragma once

#include <span>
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
// The smallest client area (under the menu bar) at which every field is usable: just above the height
// from which the panels are stretched over the window, and wide enough for paths and image details.
constexpr float kMinimumClientWidth = 6600, kMinimumClientHeight = 4020;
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

// A window's outer rectangle or a screen's available area, in pixels.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
};

// Where a window stored at `stored` (outer rectangle) opens, given the available areas of the screens.
// It stays as stored when it lies wholly on one area, and is moved fully onto the area that shows most
// of it when only part of it does. When no area shows any of it, or its size fits not even the area
// that shows most of it, it opens as on a first start: centred on home (the area of the screen under
// the pointer, or the primary one), at the design size shrunk to fit it.
PixelRect FitWindowPlacement(const PixelRect& stored, std::span<const PixelRect> areas, const PixelRect& home,
                             int designWidth, int designHeight);

} // namespace quillmark
