// The command line: what runs, what prints the usage, what is refused and in which language.
#include "app/start/command_line.h"

#include <gtest/gtest.h>

#include "common/i18n.h"

namespace kestil::app {
namespace {

using Verdict = CommandLineReading::Verdict;

// Runs argument lists, usage texts and locale variables through the command line functions and
// compares exact results. The arguments and the locale are passed in as values, so no case depends
// on the terminal running the tests. Most refusals are checked in English, with one Japanese case
// to show that the locale reaches the message.
TEST(CommandLine, KnownSwitchesRunHelpPrintsAndAnythingElseIsRefused) {
    // problem is empty unless the verdict is refused. An unknown argument outweighs help even when
    // help comes first, and an address counts only when attached with an equals sign: a separate
    // 8123 is an unknown argument.
    struct Case {
        std::vector<std::string> args;
        Verdict verdict;
        std::string problem;  // English
    } cases[] = {
        {{}, Verdict::run, ""},
        {{"--serve-http"}, Verdict::run, ""},
        {{"--serve-http=127.0.0.1:0"}, Verdict::run, ""},
        {{"--serve-http=localhost:8123"}, Verdict::run, ""},
        {{"--after-update", "--serve-http"}, Verdict::run, ""},
        {{"--help"}, Verdict::help, ""},
        {{"-h"}, Verdict::help, ""},
        {{"--serve-http", "--help"}, Verdict::help, ""},
        {{"--bogus"}, Verdict::refused, "unknown argument: --bogus"},
        {{"--help", "--bogus"}, Verdict::refused, "unknown argument: --bogus"},
        {{"/home/me/Pictures"}, Verdict::refused, "unknown argument: /home/me/Pictures"},
        {{"--serve-http", "8123"}, Verdict::refused, "unknown argument: 8123"},
        {{"--ntfs-index-helper"}, Verdict::refused, "unknown argument: --ntfs-index-helper"},  // first only
        {{"--serve-http=0.0.0.0:80"}, Verdict::refused,
         "--serve-http takes HOST:PORT with HOST 127.x.x.x or localhost and a port from 0 to 65535: 0.0.0.0:80"},
        {{"--serve-http=8123"}, Verdict::refused,
         "--serve-http takes HOST:PORT with HOST 127.x.x.x or localhost and a port from 0 to 65535: 8123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        const CommandLineReading r = read_command_line(c.args, "en");
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.problem, c.problem);
    }
    EXPECT_EQ(read_command_line({"--bogus"}, "ja").problem, "不明な引数です: --bogus");
}

TEST(CommandLine, TheUsageListsEverySwitchInBothLanguages) {
    for (const char* locale : {"en", "ja"}) {
        SCOPED_TRACE(locale);
        const std::string usage = usage_text(locale);
        for (const char* word : {"--serve-http", "--serve-http=HOST:PORT", "--help", "-h", "--after-update",
                                 "--ntfs-index-helper", "ORMELA_LIB_DIR"})
            EXPECT_NE(usage.find(word), std::string::npos) << word;
        EXPECT_EQ(usage.back(), '\n');
    }
    // rfind with start position 0 can match only at the very beginning, so the result 0 means that
    // the text starts with this prefix.
    EXPECT_EQ(usage_text("en").rfind("Usage: kestil", 0), 0u);
    EXPECT_EQ(usage_text("ja").rfind("使い方: kestil", 0), 0u);
}

TEST(CommandLine, TheTerminalsLanguageDecides) {
    using O = std::optional<std::string>;
    // The first variable that is set and not empty decides, in the order lc_all, lc_messages,
    // lang. C.UTF-8 in lc_all therefore gives English although lc_messages is Japanese, while an
    // empty lc_all is passed over and lang gives ja.
    struct Case {
        O lc_all, lc_messages, lang;
        const char* locale;
    } cases[] = {
        {{}, {}, {}, "en"},
        {{}, {}, O("ja_JP.UTF-8"), "ja"},
        {{}, {}, O("en_US.UTF-8"), "en"},
        {{}, O("ja_JP.UTF-8"), O("en_US.UTF-8"), "ja"},
        {O("C.UTF-8"), O("ja_JP.UTF-8"), {}, "en"},
        {O(""), {}, O("ja_JP.UTF-8"), "ja"},
        {{}, {}, O("C"), "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_line_locale(c.lc_all, c.lc_messages, c.lang), c.locale);
}

}  // namespace
}  // namespace kestil::app
