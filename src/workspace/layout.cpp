/*
 * Sizes the main window's controls in twips from the window's measurements, and picks the pixel
 * rectangle a restored window opens at. The two layout parts write into the caller's MainLayout
 * only when they run, so the fields of a skipped part keep their earlier values.
 */
#include "workspace/layout.h"

#include <algorithm>
#include <cstdint>

namespace quillmark {

bool LayoutMainWindow(const WindowMetrics& m, MainLayout& l) {
    const float tbh = m.toolbarHeight;
    // Example: inner height 6000, outer height 6500 and toolbar 360 give the text box top 410 and
    // height 3060, the preview top 4540, the status top 4115 and the file field top 3260.
    if (m.innerHeight > 4000 && !m.minimized && m.innerHeight - tbh - 300 > 0) {
        l.picPreviewTop = m.outerHeight - kPicPreviewHeight - tbh - 400;
        l.picInfoTop = l.picPreviewTop;
        l.picStatusTop = l.picPreviewTop - kPicStatusHeight - 125;
        l.picFileContainerTop = l.picStatusTop - kPicFileContainerHeight;
        l.txtMainHeight = m.innerHeight - kPicInfoHeight - kPicFileContainerHeight - kPicStatusHeight - tbh - 225;
        l.txtMainTop = tbh + 50;
    }
    if (m.innerWidth > 3000 && !m.minimized) {
        l.txtMainWidth = m.innerWidth;
        l.picFileContainerWidth = m.innerWidth;
        l.picInfoWidth = m.innerWidth - kPicPreviewWidth - 50;
        l.picStatusWidth = m.innerWidth;
        l.lblRNDLeft = l.picStatusWidth - kLblRNDWidth - 200;
        l.lblImageFileWidth = l.picInfoWidth - 200;
        l.lblFileWidth = l.picFileContainerWidth - 1000;
        return true;
    }
    return false;
}

namespace {

int64_t SharedArea(const PixelRect& a, const PixelRect& b) {
    const int64_t w = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w) - std::max(a.x, b.x);
    const int64_t h = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

PixelRect FitWindowPlacement(const PixelRect& stored, std::span<const PixelRect> areas, const PixelRect& home,
                             int designWidth, int designHeight) {
    // The strict > keeps the first area on ties, and an area that shares nothing is never chosen.
    const PixelRect* best = nullptr;
    int64_t bestShared = 0;
    for (const PixelRect& a : areas) {
        const int64_t shared = SharedArea(stored, a);
        if (shared > bestShared) {
            best = &a;
            bestShared = shared;
        }
    }
    // The size check keeps clamp's lower bound at or below its upper one. Example: area
    // 0,0,1920,1080 and stored 1800,100,400,300 share 36000, so x moves to 1520.
    if (best && stored.w <= best->w && stored.h <= best->h) {
        PixelRect placed = stored;
        placed.x = std::clamp(stored.x, best->x, best->x + best->w - stored.w);
        placed.y = std::clamp(stored.y, best->y, best->y + best->h - stored.h);
        return placed;
    }
    PixelRect placed;
    placed.w = std::min(designWidth, home.w);
    placed.h = std::min(designHeight, home.h);
    placed.x = home.x + (home.w - placed.w) / 2;
    placed.y = home.y + (home.h - placed.h) / 2;
    return placed;
}

} // namespace quillmark
