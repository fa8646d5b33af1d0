// The page-to-back-end protocol: every command name the page may call, how it runs,
// and the arguments it reads (keys, types, which are optional).
#pragma once

#include <span>
#include <string_view>

#include "app/args/enum_words.h"

namespace kestil::app {

// Sync and Inline run on the calling transport thread, one at a time; Async runs on
// the blocking pool while the transport thread waits for its reply.
enum class Runs : unsigned char { Sync, Async, Inline };

enum class ArgKind : unsigned char {
    Int,           // 64-bit signed integer
    U8,            // unsigned 8-bit integer
    U32,           // unsigned 32-bit integer
    I32,           // signed 32-bit integer
    Bool,
    Text,
    IntList,       // array of 64-bit signed integers
    TextList,      // array of texts
    Record,        // a JSON object (or array) decoded by the command's owner; `record` names it
    RecordList,    // array of records
    Word,          // one word of `words`
    RootSettings,  // array of {path, policy} (or [path, policy])
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional = false;
    std::string_view record = {};
    const WordSet* words = nullptr;
    // A record whose repeated keys are refused. A parsed value has already dropped the
    // repetition, so the dispatcher checks it on the raw text (check_repeated_keys).
    bool unique_keys = false;
};

struct CommandSpec {
    std::string_view name;
    Runs runs;
    std::span<const ArgSpec> args;
};

// All 79 commands in protocol order.
std::span<const CommandSpec> page_commands();

// Exact, case-sensitive, whole-name match; null for an unknown name.
const CommandSpec* find_page_command(std::string_view name);

inline constexpr std::size_t kMinCommandNameLength = 4;
inline constexpr std::size_t kMaxCommandNameLength = 29;

}  // namespace kestil::app
