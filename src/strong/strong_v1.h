// The strong form's first version, which Quillmark reads and no longer writes (doc/format.md, section 5):
// its salt is a hash of every pixel, its keys come from the passphrase and that salt, and its sealed
// frame lies in the plain form's pixel order under the derived position key, behind the plain form's
// three-byte length.
#pragma once

#include <string_view>

#include "morva/strong_seal.h"
#include "pictures/canvas.h"

namespace quillmark {

// The carrier salt: BLAKE2b over the picture's size and every pixel with its low bits cleared (hiding
// never changes the rest), so it needs the whole picture, not only its low bits.
StrongSalt ReadV1Salt(const CarrierCanvas& canvas);

// The key the frame's pixel order is drawn under, as the plain form draws it under a passphrase.
inline std::string_view V1PositionKey(const StrongKeys& keys) {
    return keys.PositionKey();
}

} // namespace quillmark
