/*
 * Checks the frame that SealPayload builds and UnsealPayload opens, and the mouse-entropy pool
 * that feeds the salt. A frame is a salt block whose first byte L is its own length, then the
 * He3-compressed record, then two check bytes repeating the salt's last two bytes. The tests
 * rebuild that layout, break it in each way, and check which faults give status 40, which codec
 * outcomes pass through and which He3Error escapes. The fixture resets the shared entropy state
 * around each test.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "he3/he3.h"
#include "morva/entropy.h"
#include "morva/random.h"
#include "morva/sealing.h"

using namespace quillmark;

namespace {

// Answers Below(n) from a script (each value taken mod n), then with zeros.
class ScriptedRandom : public RandomSource {
public:
    // Values queued by the test, one taken per Below call; once empty, every answer is 0.
    std::deque<uint32_t> script;
    uint32_t Below(uint32_t n) override {
        if (script.empty()) return 0;
        const uint32_t v = script.front();
        script.pop_front();
        return v % n;
    }
};

class Sealing : public ::testing::Test {
protected:
    // Entropy() is shared, so each test starts and ends on an empty pool and with the test random
    // source cleared, keeping one test's pool out of the next.
    void SetUp() override { ResetEntropy(Entropy()); }
    void TearDown() override {
        SetRandomSourceForTesting(nullptr);
        ResetEntropy(Entropy());
    }
};

const std::string kRecord = std::string("TEXT") + '\0' + "Hi" + "FILE" + '\0' + '\0';

} // namespace

TEST_F(Sealing, FrameHasSaltBodyAndCheckBytes) {
    for (int i = 0; i < 50; ++i) {
        const std::string sealed = SealPayload(kRecord);
        // The first byte is L; the body starts at L and the two bytes after it must equal salt
        // bytes L-2 and L-1. Fifty seals are checked because each draws a fresh salt.
        const size_t l = static_cast<uint8_t>(sealed[0]);
        ASSERT_GE(l, 32u);
        ASSERT_LE(l, 255u);
        const std::string body = He3CompressText(kRecord);
        ASSERT_EQ(sealed.size(), l + body.size() + 2);
        EXPECT_EQ(sealed.substr(l, body.size()), body);
        EXPECT_EQ(sealed[sealed.size() - 2], sealed[l - 2]);
        EXPECT_EQ(sealed[sealed.size() - 1], sealed[l - 1]);
        const Unsealed opened = UnsealPayload(sealed);
        EXPECT_EQ(opened.Data, kRecord);
        EXPECT_EQ(opened.UnsealStatus, 0);
    }
}

TEST_F(Sealing, EmptyPayloadSealsToNothing) {
    EXPECT_EQ(SealPayload(""), "");
}

TEST_F(Sealing, SaltLengthMixesThePool) {
    ScriptedRandom rnd;
    SetRandomSourceForTesting(&rnd);
    struct Case {
        std::vector<uint8_t> pool;
        uint32_t start; // floor(rnd * 224)
        size_t expected;
    } cases[] = {
        {{}, 0, 32},
        {{}, 223, 255},
        {{0x20}, 5, 5 + 224},         // 37 ^ 32 = 5, lifted by 224
        {{0x0F, 0xF0}, 0, 32 ^ 0xFF}, // 223
    };
    for (const auto& c : cases) {
        // Third case: start 5 gives 32 + 5 = 37, XOR with pool byte 0x20 gives 5, and the expected
        // length is 5 + 224 = 229; with no pool, starts 0 and 223 give the ends 32 and 255.
        Entropy().EntropyPool = c.pool;
        rnd.script = {c.start};
        const std::string salt = MakeSaltBlock();
        EXPECT_EQ(static_cast<uint8_t>(salt[0]), c.expected);
        EXPECT_EQ(salt.size(), c.expected);
    }
}

TEST_F(Sealing, UnsealReportsFramesThatDoNotFit) {
    const std::string sealed = SealPayload(kRecord);
    const size_t n = sealed.size();
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "\x05"},
        {"length byte 0", std::string(1, '\0') + sealed.substr(1)},
        {"length byte 1", std::string(1, '\1') + sealed.substr(1)},
        {"length beyond the data", std::string(1, static_cast<char>(n - 1)) + sealed.substr(1)},
        {"last byte changed", sealed.substr(0, n - 1) + static_cast<char>(sealed[n - 1] ^ 1)},
        {"second to last changed", sealed.substr(0, n - 2) + static_cast<char>(sealed[n - 2] ^ 1) + sealed[n - 1]},
    };
    // Each case is too short, has a length byte of 0 or 1, leaves no room for body and check
    // bytes, or has a check byte that no longer matches its salt byte; all give empty data and
    // status 40.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Unsealed opened = UnsealPayload(c.data);
        EXPECT_EQ(opened.Data, "");
        EXPECT_EQ(opened.UnsealStatus, 40);
    }
}

TEST_F(Sealing, UnsealPassesTheCodecOutcomeThrough) {
    std::string sealed = SealPayload(kRecord);
    const size_t l = static_cast<uint8_t>(sealed[0]);
    std::string wrongCheck = sealed;
    // Flipping bit 0x40 of body byte 4 still lets the decoder return the record, and its status 5
    // reaches the caller unchanged.
    wrongCheck[l + 4] ^= 0x40;
    const Unsealed opened = UnsealPayload(wrongCheck);
    EXPECT_EQ(opened.Data, kRecord);
    EXPECT_EQ(opened.UnsealStatus, 5);

    std::string wrongVersion = sealed;
    // A '7' at body byte 2 makes the decoder throw He3Error, which UnsealPayload lets through.
    wrongVersion[l + 2] = '7';
    EXPECT_THROW(UnsealPayload(wrongVersion), He3Error);

    // L = N - 2: an empty body reaches the decoder and fails there.
    std::string noBody = sealed.substr(0, l) + sealed.substr(sealed.size() - 2);
    EXPECT_THROW(UnsealPayload(noBody), He3Error);
}

TEST_F(Sealing, SaltDiffersBetweenSeals) {
    EXPECT_NE(SealPayload(kRecord), SealPayload(kRecord));
}

TEST(EntropyPool, MovementsFeedThePool) {
    EntropyState e;
    std::vector<std::string> shown;
    // Collects each meter text passed to OnRndText so the calls can be counted.
    e.OnRndText = [&](const std::string& t) { shown.push_back(t); };

    AddMouseEntropy(e, 0, 0); // same as the start position
    EXPECT_TRUE(e.EntropyPool.empty());
    EXPECT_EQ(e.RndText, "");

    AddMouseEntropy(e, 3.5f, 2.5f); // halves to even: 4 ^ 2
    AddMouseEntropy(e, 3.5f, 2.5f); // repeat ignored
    ASSERT_EQ(e.EntropyPool, std::vector<uint8_t>{6});
    EXPECT_EQ(e.RndText, "RND 0%");

    AddMouseEntropy(e, -1, 0x1234); // two's complement low byte of the XOR
    EXPECT_EQ(e.EntropyPool.back(), static_cast<uint8_t>((-1 ^ 0x1234) & 0xFF));
    AddMouseEntropy(e, 0.5f, 1.5f); // 0 ^ 2
    EXPECT_EQ(e.EntropyPool.back(), 2);
    EXPECT_EQ(e.RndText, "RND 1%"); // three bytes
    EXPECT_EQ(shown.size(), 3u);
}

TEST(EntropyPool, FullPoolDropsItsOldestByteAndKeepsTheMeter) {
    EntropyState e;
    for (int i = 1; i <= 251; ++i)
        AddMouseEntropy(e, static_cast<float>(i), 0);
    ASSERT_EQ(e.EntropyPool.size(), 251u);
    EXPECT_EQ(e.RndText, "RND 100%");
    EXPECT_EQ(e.EntropyPool.front(), 1);
    int calls = 0;
    e.OnRndText = [&](const std::string&) { ++calls; };
    e.RndText = "untouched";
    // Bytes 1 to 251 fill the pool; this one pushes out the oldest, 1, while RndText and OnRndText
    // stay untouched.
    AddMouseEntropy(e, 1000, 0);
    EXPECT_EQ(e.EntropyPool.size(), 251u);
    EXPECT_EQ(e.EntropyPool.front(), 2);
    EXPECT_EQ(e.EntropyPool.back(), static_cast<uint8_t>(1000 & 0xFF));
    EXPECT_EQ(e.RndText, "untouched");
    EXPECT_EQ(calls, 0);
}
