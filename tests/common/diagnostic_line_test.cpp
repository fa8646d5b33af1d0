// The diagnostic sink: each line whole with its newline, texts kept byte for byte, and
// lines from several threads never mixed.
#include "common/diagnostic_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestil {
namespace {

// unique_ptr calls this for a non-null handle only, so a failed tmpfile() never reaches fclose.
// Closing also removes the temporary file.
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::string contents(std::FILE* f) {
    // The same stream was just written, so it must be flushed and repositioned before it is read.
    // Reading leaves the position at the end of the file.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}

TEST(DiagnosticLine, WritesEachLineWithItsNewlineAndKeepsTheBytes) {
    File out(std::tmpfile());
    ASSERT_NE(out, nullptr);
    // The explicit length 12 counts "[thumbs] " (9) plus a, NUL and b; without it the string would
    // stop at the NUL. The empty entry must still give a lone newline.
    const std::string lines[] = {
        "[scan] /lib/a: Stats { folders: 1 }",
        "[watch] 監視先の更新に失敗しました: a、b",
        "[scan] skipped a name that is not valid UTF-8: /p/caf\\xE9.jpg",
        std::string("[thumbs] a\0b", 12),
        "",
    };
    std::string want;
    for (const auto& l : lines) {
        write_diagnostic_line(out.get(), l);
        want += l + "\n";
    }
    EXPECT_EQ(contents(out.get()), want);
}

TEST(DiagnosticLine, LinesFromSeveralThreadsStayWhole) {
    File out(std::tmpfile());
    ASSERT_NE(out, nullptr);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string filler(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // Thread and line number make each text unique, so the set below should reach 8 *
                // 300 = 2400. A lost line or two lines run together would leave it short, and a
                // torn line would fail the prefix or filler check.
                write_diagnostic_line(out.get(), "[scan] " + std::to_string(t) + " " + filler + " " + std::to_string(i));
            }
        });
    }
    for (auto& t : threads) t.join();
    std::istringstream read(contents(out.get()));
    std::set<std::string> seen;
    for (std::string line; std::getline(read, line);) {
        EXPECT_EQ(line.rfind("[scan] ", 0), 0u) << line;
        EXPECT_NE(line.find(" " + filler + " "), std::string::npos) << line;
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace kestil
