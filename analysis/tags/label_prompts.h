// The label prompts: one short sentence per automatic concept, whose text embedding the worker computes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/tags/concept_catalogue.h"

namespace kestil::tags {

// "A photo of <en>." for locales beginning with "en" (ASCII case ignored), else "写真に<ja>が写っています。";
// the names are the concept's `en` and `ja`, never its `labels`.
std::string concept_prompt_text(const Concept& concept_, std::string_view locale);

// The Japanese prompts of the automatic concepts, in catalogue order: the i-th prompt belongs to the
// i-th automatic concept, whatever the user's locale.
std::vector<std::string> build_label_prompts(const std::vector<Concept>& concepts);

}  // namespace kestil::tags
