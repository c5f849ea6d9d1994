/*
 * Reads version one's carrier salt by passing the canvas's size and pixels to StrongCarrierSalt.
 */
#include "strong/strong_v1.h"

namespace quillmark {

StrongSalt ReadV1Salt(const CarrierCanvas& canvas) {
    return StrongCarrierSalt(canvas.W, canvas.H, canvas.Bgr);
}

} // namespace quillmark
