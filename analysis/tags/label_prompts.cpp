// The label prompts of the automatic concepts.
#include "analysis/tags/label_prompts.h"

namespace kestil::tags {

namespace {

bool is_english(std::string_view locale) {
    // Only the first two bytes count: "en-US" and "EN" match, while an empty or one-letter locale
    // gets the Japanese text.
    return locale.size() >= 2 && (locale[0] == 'e' || locale[0] == 'E') && (locale[1] == 'n' || locale[1] == 'N');
}

}  // namespace

std::string concept_prompt_text(const Concept& concept_, std::string_view locale) {
    if (is_english(locale)) return "A photo of " + concept_.en + ".";
    return "写真に" + concept_.ja + "が写っています。";
}

std::vector<std::string> build_label_prompts(const std::vector<Concept>& concepts) {
    std::vector<std::string> prompts;
    for (const Concept& c : concepts) {
        // Skipped concepts leave no gap, and check_label_embeddings expects exactly one vector for
        // each automatic concept.
        if (c.automatic) prompts.push_back(concept_prompt_text(c, "ja"));
    }
    return prompts;
}

}  // namespace kestil::tags
