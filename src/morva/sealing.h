// Sealing frames a payload for hiding: a random salt block, the HE3 container, and two check bytes
// copied from the end of the salt block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "he3/he3.h"

namespace quillmark {

// The lengths a salt block may have, its length byte included.
constexpr unsigned kShortestSaltBlock = 32, kLongestSaltBlock = 255;

// L (32..255) followed by L - 1 random bytes scrambled in 16 MORVA passes under random one-time keys
// mixed with the entropy pool. Re-keys the process-wide MORVA generator.
std::string MakeSaltBlock();
// The same with the length given (32..255).
std::string MakeSaltBlock(unsigned length);
// Salt block, HE3 container of payload, salt bytes L - 2 and L - 1. An empty payload gives "".
std::string SealPayload(std::string_view payload);
// The body between the salt block and the two check bytes, shared by the plain and the strong form; none
// when the frame does not fit (a length byte of 0 or 1, a frame shorter than its salt block and check
// bytes, or check bytes other than salt bytes L - 2 and L - 1).
std::optional<std::string_view> SealedBody(std::string_view sealed);
// What an unseal gives: the data, and its UnsealStatus: 0 on success, 40 when the frame does not fit
// (no data), 5 when the HE3 check byte is wrong (the decoded data all the same), kUnsealTagFailed in the
// strong form when the authentication tag does not verify (no data).
struct Unsealed {
    std::string Data;
    int16_t UnsealStatus = 0;
};
constexpr int16_t kUnsealOk = 0, kUnsealCheckFailed = 5, kUnsealFrameDoesNotFit = 40;

// Opens a sealed payload. Throws He3Error for a container the decoder rejects.
Unsealed UnsealPayload(std::string_view sealed);

} // namespace quillmark
