// Reading the word enumerations of command arguments.
#include "app/args/enum_words.h"

#include "common/json_writer.h"

namespace kestil::app {

// The enumerator's number is used directly as the index into the word array, so enumerators and
// words must keep the same order: ExportMetadataMode::WithoutLocation is 1 and gives
// "without_location". The index is not checked, so `v` must be a declared enumerator.
std::string_view word_of(RootPolicy v) { return kRootPolicyWords[static_cast<std::size_t>(v)]; }
std::string_view word_of(ExportMetadataMode v) { return kExportMetadataWords[static_cast<std::size_t>(v)]; }
std::string_view word_of(ReviewStatus v) { return store::auto_tags::review_status_name(v); }

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        // The JSON parser stores non-negative integers as unsigned. Reading them as 64-bit
        // unsigned keeps values above INT64_MAX from being printed as negative numbers.
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + json_f64(value.get<double>()) + "`";
        case nlohmann::json::value_t::string: {
            std::string out = "string ";
            append_json_string(out, value.get_ref<const std::string&>());
            return out;
        }
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

Result<std::size_t> read_word(const nlohmann::json& value, const WordSet& set) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object()) {
        // `{"once": null}` gives the word "once", while `{}` and an object with two members fail
        // here. The check also guarantees that begin() below points at a member.
        if (value.size() != 1) return err("invalid value: map, expected map with a single key");
        auto member = value.begin();
        if (!member.value().is_null()) return err(invalid_type_text(member.value(), "unit"));
        name = member.key();
    } else {
        return err(invalid_type_text(value, "string or map"));
    }
    // The comparison is exact, so "Once" does not match "once". The position returned is the
    // number that read_as casts to the enumeration.
    for (std::size_t i = 0; i < set.words.size(); ++i)
        if (set.words[i] == name) return i;
    // The message lists the words in declared order; "x" read against kDuplicateAction gives
    // "unknown variant `x`, expected one of `exclude`, `trash`".
    std::string text = "unknown variant `" + name + "`, expected one of ";
    for (std::size_t i = 0; i < set.words.size(); ++i) {
        if (i) text += ", ";
        text.append("`").append(set.words[i]).append("`");
    }
    return err(std::move(text));
}

namespace {
// The cast is right only if `set` lists its words in the order of E's enumerators. The compiler
// does not check that pairing, so each caller must pass the set that belongs to E.
template <class E>
Result<E> read_as(const nlohmann::json& value, const WordSet& set) {
    auto index = read_word(value, set);
    if (!index) return err(std::move(index).error());
    return static_cast<E>(*index);
}
}  // namespace

Result<RootPolicy> read_root_policy(const nlohmann::json& value) { return read_as<RootPolicy>(value, kRootPolicy); }
Result<ExportMetadataMode> visit_export_metadata_mode(const nlohmann::json& value) {
    return read_as<ExportMetadataMode>(value, kExportMetadataMode);
}
Result<ReviewStatus> visit_review_status(const nlohmann::json& value) {
    return read_as<ReviewStatus>(value, kReviewStatus);
}

}  // namespace kestil::app
