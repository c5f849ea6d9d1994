/*
 * Builds the benchmarks' deterministic inputs. EnglishText strings words from a fixed vocabulary
 * into capitalised sentences with commas, end marks and CRLF paragraph breaks. It draws every
 * choice from one Mersenne Twister with a fixed seed, so each call with the same size gives the
 * same bytes. RandomBytes takes the top byte of each draw from a generator seeded by the caller.
 */
#include "bench_data.h"

#include <random>
#include <string_view>

namespace quillmark::bench {

std::vector<uint8_t> EnglishText(size_t size) {
    static constexpr std::string_view kWords[] = {
        "the",     "of",      "and",     "to",      "a",       "in",       "is",      "you",     "that",    "it",
        "he",      "was",     "for",     "on",      "are",     "as",       "with",    "his",     "they",    "I",
        "at",      "be",      "this",    "have",    "from",    "or",       "one",     "had",     "by",      "word",
        "but",     "not",     "what",    "all",     "were",    "we",       "when",    "your",    "can",     "said",
        "there",   "use",     "an",      "each",    "which",   "she",      "do",      "how",     "their",   "if",
        "will",    "up",      "other",   "about",   "out",     "many",     "then",    "them",    "these",   "so",
        "some",    "her",     "would",   "make",    "like",    "him",      "into",    "time",    "has",     "look",
        "two",     "more",    "write",   "go",      "see",     "number",   "no",      "way",     "could",   "people",
        "my",      "than",    "first",   "water",   "been",    "call",     "who",     "oil",     "its",     "now",
        "find",    "long",    "down",    "day",     "did",     "get",      "come",    "made",    "may",     "part",
        "garden",  "letter",  "window",  "evening", "morning", "question", "thought", "picture", "quickly", "together",
        "against", "between", "journey", "whisper", "October", "Tuesday",  "London",
    };
    constexpr size_t kCount = std::size(kWords);
    // The fixed seed makes every run produce identical text, so results compare across runs and
    // machines.
    std::mt19937 rng(20240601);
    auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

    std::vector<uint8_t> out;
    // The loop stops only after the byte that reaches size, so it can overshoot by at most one
    // word of up to 8 letters and two marks; the margin avoids a reallocation.
    out.reserve(size + 32);
    int sentenceWords = 0, sentenceLength = 8, sentences = 0;
    while (out.size() < size) {
        // Cubing a uniform value favours the low ranks roughly the way word frequencies do.
        const double u = static_cast<double>(rng()) / 4294967296.0;
        // u lies in [0, 1), so the index stays below kCount; for example u = 0.5 gives 0.125 * 117
        // = 14.6, which is index 14, "are".
        std::string_view w = kWords[static_cast<size_t>(u * u * u * kCount)];
        const bool first = sentenceWords == 0;
        for (size_t i = 0; i < w.size(); ++i) {
            char c = w[i];
            // Only a lowercase ASCII first letter is raised, so "I", "October" and "London" pass
            // unchanged.
            if (first && i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            out.push_back(static_cast<uint8_t>(c));
        }
        // A sentence ends after sentenceLength words with '?' or '!' one time in ten each, else
        // '.'. The next length is drawn from 4 to 18.
        if (++sentenceWords == sentenceLength) {
            const uint32_t r = below(10);
            out.push_back(static_cast<uint8_t>(r == 0 ? '?' : r == 1 ? '!' : '.'));
            sentenceWords = 0;
            sentenceLength = 4 + static_cast<int>(below(15));
            // The divisor is redrawn from 3 to 7 at each sentence end. The paragraph's CRLF
            // replaces the trailing space, which is why this branch uses continue.
            if (++sentences % (3 + below(5)) == 0) {
                out.push_back('\r');
                out.push_back('\n');
                continue;
            }
        } else if (below(9) == 0) {
            // A comma follows one non-final word in nine on average.
            out.push_back(',');
        }
        out.push_back(' ');
    }
    // Trims the overshoot so the result is exactly size bytes.
    out.resize(size);
    return out;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng() >> 24);
    return out;
}

} // namespace quillmark::bench
