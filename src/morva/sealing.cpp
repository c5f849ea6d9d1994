#include "morva/sealing.h"

#include <cstdint>
#include <span>
#include <stdexcept>

#include "morva/entropy.h"
#include "morva/morva.h"
#include "morva/random.h"

namespace quillmark {

std::string MakeSaltBlock() {
    unsigned l = Random().Below(224) + 32;
    for (uint8_t b : Entropy().EntropyPool)
        l ^= b;
    if (l < 32) l += 224;
    return MakeSaltBlock(l);
}

std::string MakeSaltBlock(unsigned l) {
    if (l < kShortestSaltBlock || l > kLongestSaltBlock)
        throw std::invalid_argument("MakeSaltBlock: length out of range");
    RandomSource& rnd = Random();
    const std::vector<uint8_t>& pool = Entropy().EntropyPool;

    std::string body(l - 1, '\0');
    for (char& c : body)
        c = static_cast<char>(rnd.Below(256));

    MorvaStream& s = Morva();
    size_t p = 0; // pool position, carried from pass to pass
    for (int pass = 1; pass <= 16; ++pass) {
        uint8_t key[16];
        for (uint8_t& k : key) {
            k = static_cast<uint8_t>(rnd.Below(256));
            if (!pool.empty()) {
                k ^= pool[p];
                if (++p == pool.size()) p = 0;
            }
        }
        MorvaSetKey(s, std::span<const uint8_t>(key, 16));
        const bool decrypt = pass % 3 == 0;
        for (char& c : body) {
            const auto b = static_cast<uint8_t>(c);
            c = static_cast<char>(decrypt ? MorvaDecrypt(s, b) : MorvaEncrypt(s, b));
        }
    }
    return std::string(1, static_cast<char>(l)) + body;
}

std::string SealPayload(std::string_view payload) {
    if (payload.empty()) return {};
    // The one input the coder refuses is refused before the salt block draws on the generators.
    if (payload.size() > static_cast<size_t>(INT32_MAX))
        throw std::length_error("HE3: input larger than 2^31 - 1 bytes");
    // The container goes straight behind the salt block, so that a large payload is not copied again.
    std::string sealed = MakeSaltBlock();
    const size_t l = sealed.size();
    He3AppendCompressedText(sealed, payload);
    sealed += sealed[l - 2];
    sealed += sealed[l - 1];
    return sealed;
}

std::optional<std::string_view> SealedBody(std::string_view s) {
    const size_t n = s.size();
    const size_t l = n > 0 ? static_cast<uint8_t>(s[0]) : 0;
    // A length byte of 0 or 1 has no salt bytes L - 2 and L - 1 to compare: the frame does not fit.
    if (l >= 2 && n >= 2 && l <= n - 2 && s[n - 2] == s[l - 2] && s[n - 1] == s[l - 1]) return s.substr(l, n - 2 - l);
    return std::nullopt;
}

Unsealed UnsealPayload(std::string_view s) {
    Unsealed out;
    const std::optional<std::string_view> body = SealedBody(s);
    if (!body) {
        out.UnsealStatus = kUnsealFrameDoesNotFit;
        return out;
    }
    bool agrees = true;
    out.Data = He3DecompressText(*body, &agrees);
    if (!agrees) out.UnsealStatus = kUnsealCheckFailed;
    return out;
}

} // namespace quillmark
