// The strong form of the sealed payload, chosen when hiding: every passphrase guess costs an Argon2id
// derivation, and the HE3 container is enciphered and authenticated with XChaCha20-Poly1305. The frame
// (salt block, body, two check bytes), the length header, the placement and the capacity rule are
// those of the plain form, so the carriers of both forms look alike. doc/format.md has worked values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "morva/sealing.h" // Unsealed

namespace quillmark {

// Argon2id cost of one derivation; fixed, since a reader must repeat the writer's derivation.
constexpr uint64_t kStrongOpsLimit = 3;
constexpr size_t kStrongMemLimit = size_t{128} << 20; // bytes
constexpr size_t kStrongSaltSize = 16;
constexpr size_t kStrongKeySize = 32;
constexpr size_t kStrongNonceSize = 24;
constexpr size_t kStrongTagSize = 16;
// UnsealStatus when the strong form's authentication tag does not verify.
constexpr int16_t kUnsealTagFailed = 41;

using StrongSalt = std::array<uint8_t, kStrongSaltSize>;

// The carrier's own salt: BLAKE2b with 16 bytes of output over the width and the height (each a 32-bit
// little-endian number) and then R, G, B of every pixel, row by row, each with bit 0 cleared. Hiding
// changes only those bits, so writer and reader compute the same salt. bgr holds the 3 * w * h bytes of
// a canvas, B G R each pixel.
StrongSalt StrongCarrierSalt(int32_t w, int32_t h, std::span<const uint8_t> bgr);

// The 64 derived bytes, wiped when they go out of scope.
class StrongKeys {
public:
    StrongKeys() = default;
    StrongKeys(const StrongKeys&) = delete;
    StrongKeys& operator=(const StrongKeys&) = delete;
    ~StrongKeys();

    // The first 32 bytes, taken as a key string of 32 characters (one byte each) for the pixel order.
    std::string_view PositionKey() const { return {reinterpret_cast<const char*>(Bytes.data()), kStrongKeySize}; }
    // The last 32 bytes: the XChaCha20-Poly1305 key.
    const uint8_t* CipherKey() const { return Bytes.data() + kStrongKeySize; }

    std::array<uint8_t, 2 * kStrongKeySize> Bytes{};
};

// BLAKE2b with a 64-byte digest, keyed with the position key, over label: more key material for the
// same derivation, independent of the bytes it is made from.
std::array<uint8_t, 64> ExpandPositionKey(const StrongKeys& keys, std::string_view label);

// Argon2id (version 1.3) of the passphrase's bytes and the salt at the fixed cost. Throws std::bad_alloc
// when the memory cannot be had.
void DeriveStrongKeys(std::string_view passphrase, const StrongSalt& salt, StrongKeys& keys);

// Salt block, nonce, ciphertext of the HE3 container with its 16-byte tag, salt bytes L - 2 and L - 1.
// The salt block is authenticated with the ciphertext. Draws the salt block, then the 24 nonce bytes,
// from Random(). The salt block's length is drawn uniformly among 32 .. 255 as far as the whole stays
// within longest bytes, so that a frame that fits with the shortest salt block always fits (with none
// that fits, among all of them: the caller refuses the frame). An empty payload gives "".
std::string StrongSealPayload(std::string_view payload, const StrongKeys& keys, size_t longest = SIZE_MAX);
// Opens a strong sealed payload. UnsealStatus: 0 on success; 40 (no data) when the frame does not fit or
// the body is too short for nonce and tag; kUnsealTagFailed (no data) when the tag does not verify; 5 as
// the plain form. Throws He3Error for a container the decoder rejects.
Unsealed StrongUnsealPayload(std::string_view sealed, const StrongKeys& keys);

// Wipes a string that held a passphrase or key (the product never shrinks these before wiping).
void WipeSecret(std::string& s);

#ifdef QUILLMARK_TEST_HOOKS
// Tests only: a cheaper Argon2id cost (ops 0 restores the fixed one). Not in a build without tests.
void SetStrongCostForTesting(uint64_t opsLimit, size_t memLimit);
#endif

} // namespace quillmark
