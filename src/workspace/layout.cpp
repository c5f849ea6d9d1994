#include "workspace/layout.h"

namespace quillmark {

bool LayoutMainWindow(const WindowMetrics& m, MainLayout& l) {
    const float tbh = m.toolbarHeight;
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

} // namespace quillmark
