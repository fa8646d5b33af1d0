// A fixed number of rounds of mutated edit texts through the readers: the deterministic
// part of the edit reader's fuzzing (the libFuzzer target in tests/fuzz/ runs the same
// check for as long as one likes).
#include <gtest/gtest.h>

#include <random>

#include "tests/edit/support/edit_reader_fuzz.h"
#include "tests/edit/support/edit_samples.h"

namespace kestil::edit {
namespace {

constexpr int kRounds = 40000;

std::vector<std::string> seeds() {
    std::vector<std::string> out = {
        "{}",
        R"({"crop":[0.1,0.2,0.9,1.0],"fill":0.2,"effect":"bw","focus":{"kind":"soft","x":0.5,"y":0.5,"size":0.5,"amount":0.5}})",
        R"({"contrast":[0.4,0.4],"effect":"filtered_bw","effect_color":[-0.25,-0.25,-0.25],"saturation":3})",
        R"({"redeye":[[0.5,0.5,0.1,0.1]],"retouch":[[0.1,0.2,0.3,0.4,0.5]],"trim":[1,2]})",
        R"({"past":[{"fill":1}],"future":[{"temp":-1,"color":[2,0.5,1]}]})",
        R"([{"effect":"tint","effect_color":[1e308,-1e308,0]},{"focus":{"kind":"grad","color":[1,0,0],"size":0}}])",
        R"({"unknown":{"nested":[1,[2,[3,{"x":null}]]]},"glow":1e308,"sharpen":-5})",
    };
    testing::EditSampler sampler(99);
    for (int i = 0; i < 8; ++i) out.push_back(serialize_edit(sampler.next()));
    return out;
}

// Byte-level and token-level changes: flips, insertions of JSON pieces, deletions and
// splices of two inputs.
std::string mutate(std::string s, const std::vector<std::string>& pool, std::mt19937& rng) {
    static const char* const kPieces[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "true", "-0", "1e400",
                                          "1e-400", "0.5", "\"fill\":", "\"focus\":{", "\"redeye\":[[", "\\u0000",
                                          "\xff", "  ", "18446744073709551616", "\"crop\":[0,0,1,1]"};
    auto pos = [&] { return std::uniform_int_distribution<std::size_t>(0, s.size())(rng); };
    const int steps = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < steps; ++i) {
        switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
            case 0:
                if (!s.empty()) s[pos() % s.size()] ^= static_cast<char>(1 << std::uniform_int_distribution<int>(0, 7)(rng));
                break;
            case 1: s.insert(pos(), kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)]); break;
            case 2: {
                const std::size_t at = pos();
                s.erase(at, std::uniform_int_distribution<std::size_t>(0, 8)(rng));
                break;
            }
            case 3: {
                const std::string& other = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
                const std::size_t from = std::uniform_int_distribution<std::size_t>(0, other.size())(rng);
                s.insert(pos(), other.substr(from, std::uniform_int_distribution<std::size_t>(0, 24)(rng)));
                break;
            }
            default: {
                // Replace a digit run with another number, to reach the number rules.
                const std::size_t at = s.find_first_of("0123456789", pos());
                if (at != std::string::npos) s.replace(at, 1, std::to_string(std::uniform_int_distribution<int>(-9, 99)(rng)));
            }
        }
    }
    return s;
}

TEST(EditReaderFuzz, MutatedInputsKeepEveryRule) {
    const auto pool = seeds();
    std::mt19937 rng(424242);
    for (const auto& seed : pool) ASSERT_EQ(testing::check_edit_reader_input(seed), "") << seed;
    int read = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string input = mutate(pool[round % pool.size()], pool, rng);
        const std::string broken = testing::check_edit_reader_input(input);
        ASSERT_EQ(broken, "") << "input: " << input;
        read += parse_edit(input).ok() ? 1 : 0;
    }
    // The mutations must leave enough readable records to exercise the checks after reading.
    EXPECT_GT(read, kRounds / 20);
}

}  // namespace
}  // namespace kestil::edit
