/*
 * Builds and opens the strong sealed frame with libsodium. The carrier's pixels, with bit 0
 * cleared, hash to a salt, and Argon2id turns passphrase and salt into 64 key bytes: the first
 * half keys the pixel order and the second half keys XChaCha20-Poly1305. Sealing compresses the
 * payload, draws a salt block and then a nonce, and encrypts with the salt block as associated
 * data. Unsealing finds the body through SealedBody and verifies the tag before it decodes
 * anything, and both directions wipe the plaintext container once it has been used.
 */
#include "morva/strong_seal.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>

#include <sodium.h>

#include "morva/random.h"
#include "morva/sealing.h"

namespace quillmark {

namespace {

// The header's sizes must equal the library's, since the buffers and arrays built from them are
// handed straight to its calls.
static_assert(kStrongSaltSize == crypto_pwhash_SALTBYTES);
static_assert(kStrongKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kStrongNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kStrongTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);

#ifdef QUILLMARK_TEST_HOOKS
uint64_t g_testOps = 0;
size_t g_testMem = 0;
#endif

// sodium_init runs only once and its result is cached. A negative result means failure, and after
// that every later call throws too.
void EnsureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("The cryptography library could not be initialised.");
}

// Little-endian, so 0x01020304 is written as 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

StrongSalt StrongCarrierSalt(int32_t w, int32_t h, std::span<const uint8_t> bgr) {
    EnsureSodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kStrongSaltSize);
    uint8_t size[8];
    PutLe32(size, static_cast<uint32_t>(w));
    PutLe32(size + 4, static_cast<uint32_t>(h));
    crypto_generichash_update(&state, size, sizeof size);
    // In blocks of whole pixels, turned to R G B: a large carrier is hashed without a second copy of
    // its pixels.
    uint8_t block[3 << 13];
    // Bytes past the last whole pixel are left out of the hash.
    const size_t whole = bgr.size() / 3 * 3;
    // The block holds 8192 pixels (24576 bytes, a multiple of 3), so no pixel is split across two
    // updates.
    for (size_t at = 0; at < whole; at += sizeof block) {
        const size_t n = std::min(sizeof block, whole - at);
        const uint8_t* from = bgr.data() + at;
        for (size_t i = 0; i < n; i += 3) {
            block[i] = static_cast<uint8_t>(from[i + 2] & 0xFE);
            block[i + 1] = static_cast<uint8_t>(from[i + 1] & 0xFE);
            block[i + 2] = static_cast<uint8_t>(from[i] & 0xFE);
        }
        crypto_generichash_update(&state, block, n);
    }
    StrongSalt salt;
    crypto_generichash_final(&state, salt.data(), salt.size());
    return salt;
}

StrongKeys::~StrongKeys() {
    sodium_memzero(Bytes.data(), Bytes.size());
}

void DeriveStrongKeys(std::string_view passphrase, const StrongSalt& salt, StrongKeys& keys) {
    EnsureSodium();
#ifdef QUILLMARK_TEST_HOOKS
    // A nonzero test ops limit also selects the test memory limit.
    const uint64_t ops = g_testOps ? g_testOps : kStrongOpsLimit;
    const size_t mem = g_testOps ? g_testMem : kStrongMemLimit;
#else
    const uint64_t ops = kStrongOpsLimit;
    const size_t mem = kStrongMemLimit;
#endif
    if (crypto_pwhash(keys.Bytes.data(), keys.Bytes.size(), passphrase.data(), passphrase.size(), salt.data(), ops, mem,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::bad_alloc(); // the one way it fails with valid parameters
}

std::array<uint8_t, 64> ExpandPositionKey(const StrongKeys& keys, std::string_view label) {
    EnsureSodium();
    std::array<uint8_t, 64> out{};
    // Keyed with the first 32 bytes, the position key, never the cipher key.
    crypto_generichash(out.data(), out.size(), Bytes(label), label.size(), keys.Bytes.data(), kStrongKeySize);
    return out;
}

std::string StrongSealPayload(std::string_view payload, const StrongKeys& keys, size_t longest) {
    if (payload.empty()) return {};
    EnsureSodium();
    std::string container = He3CompressText(payload);
    // rest is everything but the salt block. With a 1000-byte container and longest 1200, rest is
    // 1042 and most becomes 158, so the length is drawn from 32..158 and the frame is at most 1200
    // bytes. When even 32 does not fit, most stays 255.
    const size_t rest = kStrongNonceSize + container.size() + kStrongTagSize + 2;
    size_t most = kLongestSaltBlock;
    if (longest >= rest + kShortestSaltBlock) most = std::min(most, longest - rest);
    const std::string salt =
        MakeSaltBlock(kShortestSaltBlock + Random().Below(static_cast<uint32_t>(most - kShortestSaltBlock + 1)));
    uint8_t nonce[kStrongNonceSize];
    RandomSource& rnd = Random();
    for (uint8_t& b : nonce)
        b = static_cast<uint8_t>(rnd.Below(256));

    const size_t l = salt.size();
    std::string sealed(l + kStrongNonceSize + container.size() + kStrongTagSize + 2, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::copy(salt.begin(), salt.end(), sealed.begin());
    std::copy(std::begin(nonce), std::end(nonce), out + l);
    // written is not read afterwards, because sealed was already sized for the container plus the
    // tag.
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + l + kStrongNonceSize, &written, Bytes(container), container.size(),
                                               Bytes(salt), l, nullptr, nonce, keys.CipherKey());
    sodium_memzero(container.data(), container.size());
    // The check bytes repeat salt bytes L - 2 and L - 1, which SealedBody compares when the frame
    // is opened.
    sealed[sealed.size() - 2] = salt[l - 2];
    sealed[sealed.size() - 1] = salt[l - 1];
    return sealed;
}

Unsealed StrongUnsealPayload(std::string_view s, const StrongKeys& keys) {
    EnsureSodium();
    Unsealed out;
    const std::optional<std::string_view> body = SealedBody(s);
    // Requiring at least a nonce and a tag keeps the ciphertext no shorter than the tag, so the
    // container size computed below cannot go below zero.
    if (!body || body->size() < kStrongNonceSize + kStrongTagSize) {
        out.UnsealStatus = kUnsealFrameDoesNotFit;
        return out;
    }
    // The salt block, authenticated with the ciphertext, is all that comes before the body.
    const size_t l = static_cast<size_t>(body->data() - s.data());
    const std::string_view nonce = body->substr(0, kStrongNonceSize);
    const std::string_view cipher = body->substr(kStrongNonceSize);
    std::string container(cipher.size() - kStrongTagSize, '\0');
    unsigned long long got = 0;
    // Verification needs the writer's key, nonce and associated data. A wrong passphrase, or a
    // salt block or ciphertext that differs, fails here and gives no data.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(container.data()), &got, nullptr,
                                                   Bytes(cipher), cipher.size(), Bytes(s), l, Bytes(nonce),
                                                   keys.CipherKey()) != 0) {
        out.UnsealStatus = kUnsealTagFailed;
        return out;
    }
    // Declared after a successful decrypt, this wipes the plaintext container on every later exit,
    // including when He3DecompressText throws.
    struct Wipe {
        std::string& s;
        ~Wipe() { sodium_memzero(s.data(), s.size()); }
    } wipe{container};
    bool agrees = true;
    out.Data = He3DecompressText(container, &agrees);
    if (!agrees) out.UnsealStatus = kUnsealCheckFailed;
    return out;
}

// Clears the bytes in place and leaves the string's size unchanged.
void WipeSecret(std::string& s) {
    sodium_memzero(s.data(), s.size());
}

#ifdef QUILLMARK_TEST_HOOKS
// An ops limit of 0 returns DeriveStrongKeys to the fixed cost, and memLimit is then ignored.
void SetStrongCostForTesting(uint64_t opsLimit, size_t memLimit) {
    g_testOps = opsLimit;
    g_testMem = memLimit;
}
#endif

} // namespace quillmark
