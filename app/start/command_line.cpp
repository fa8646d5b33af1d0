// Reading the command line, and the usage.
#include "app/start/command_line.h"

#include <cstdio>

#include "app/core/environment.h"
#include "app/update/update_manager.h"
#include "common/i18n.h"
#include "platform/shell/shell.h"

namespace kestil::app {

namespace {

// The arguments are judged before the application starts and end in one of three verdicts, which
// answer_command_line turns into output and an exit code. The locale is worked out first, because
// the refusal and the usage are both written in it. Reading only validates: a serve address is
// parsed and its result dropped, since the shell goes through the same arguments again.
constexpr std::string_view kServeSwitch = "--serve-http";

CommandLineReading refused(std::string problem) {
    return {CommandLineReading::Verdict::refused, std::move(problem)};
}

// Matches by prefix, so "ja" and "ja_JP.UTF-8" both count.
bool names_japanese(const std::string& value) { return value.rfind("ja", 0) == 0; }

}  // namespace

CommandLineReading read_command_line(const std::vector<std::string>& args, std::string_view locale_code) {
    CommandLineReading reading;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            // The loop goes on after a help request, so a bad argument still wins: "--help
            // --bogus" is refused.
            reading.verdict = CommandLineReading::Verdict::help;
        } else if (arg == kServeSwitch || arg == update::kAfterUpdateArgument) {
            continue;
        } else if (arg.rfind(std::string(kServeSwitch) + "=", 0) == 0) {
            // The switch has 12 characters, so the address starts at index 13, after the equals
            // sign.
            const std::string address = arg.substr(kServeSwitch.size() + 1);
            if (!shell::parse_serve_address(address))
                return refused(i18n::translate(locale_code, "app.command_line_bad_address", {{"value", address}}));
        } else {
            return refused(i18n::translate(locale_code, "app.command_line_unknown", {{"argument", arg}}));
        }
    }
    return reading;
}

std::string usage_text(std::string_view locale_code) {
    std::string text = i18n::translate(locale_code, "app.command_line_usage");
    // The empty test comes first because back() on an empty string is undefined.
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    return text;
}

std::string command_line_locale(const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_messages,
                                const std::optional<std::string>& lang) {
    // The first non-empty value decides, even when it is not Japanese: LC_ALL "C" with LANG
    // "ja_JP.UTF-8" gives "en", while an empty LC_ALL is passed over.
    for (const auto* value : {&lc_all, &lc_messages, &lang})
        if (*value && !(*value)->empty()) return names_japanese(**value) ? "ja" : "en";
    return "en";
}

std::optional<int> answer_command_line(const std::vector<std::string>& args) {
    const std::string locale =
        command_line_locale(process_env("LC_ALL"), process_env("LC_MESSAGES"), process_env("LANG"));
    const CommandLineReading reading = read_command_line(args, locale);
    switch (reading.verdict) {
        // No exit code tells app_main to go on to run_app.
        case CommandLineReading::Verdict::run: return std::nullopt;
        case CommandLineReading::Verdict::help: {
            const std::string usage = usage_text(locale);
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            std::fflush(stdout);
            return 0;
        }
        case CommandLineReading::Verdict::refused: {
            const std::string text = "kestil: " + reading.problem + "\n\n" + usage_text(locale);
            std::fwrite(text.data(), 1, text.size(), stderr);
            return kExitUsage;
        }
    }
    return std::nullopt;
}

}  // namespace kestil::app
