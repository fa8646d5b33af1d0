// The built-in catalogue: it loads, keeps the rules its users rely on (ids, parents, depth, names in
// both languages), holds the concepts other code names, and never suggests person-guessing concepts.
#include "analysis/tags/builtin_catalogue.h"
#include "library/tags/concept_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/fnv1a.h"

namespace kestil::tags {
namespace {

// The pointers lead into the given catalogue, which must outlive the map. With a repeated id,
// emplace keeps the first concept.
std::map<std::string, const Concept*> by_id(const ConceptCatalogue& catalogue) {
    std::map<std::string, const Concept*> map;
    for (const Concept& c : catalogue.concepts) map.emplace(c.id, &c);
    return map;
}

// Throws for an unknown id, so a missing concept fails the test with its name and no null pointer
// is followed.
const Concept& get(const char* id) {
    const Concept* c = concept_catalogue().find(id);
    if (!c) throw std::runtime_error(std::string("no concept ") + id);
    return *c;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(ShippedCatalogue, LoadsFromItsOwnText) {
    // Parses the built-in text afresh and compares the result with the shared catalogue by its
    // number of concepts.
    auto loaded = load_concept_catalogue(concept_catalogue_text());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->concepts.size(), concept_catalogue().concepts.size());
    EXPECT_EQ(concept_catalogue().schema_version, 1u);
    // The result store's tests also state revision 6 and expect 5 and 7 to be refused, so a new
    // revision has to be carried over to them.
    EXPECT_EQ(concept_catalogue().vocab_rev, 6);
}

TEST(ShippedCatalogue, IdsAreUniqueSortedAndWellFormed) {
    const auto& concepts = concept_catalogue().concepts;
    ASSERT_FALSE(concepts.empty());
    // Comparing neighbours with strict less-than proves order and uniqueness in one pass. The
    // order is by bytes: a hyphen sorts before digits, digits before an underscore, and that
    // before the letters.
    for (std::size_t i = 1; i < concepts.size(); ++i) {
        EXPECT_LT(concepts[i - 1].id, concepts[i].id) << "not strictly ascending at " << concepts[i].id;
    }
    for (const Concept& c : concepts) {
        // The test for an empty id is needed because all_of is true for an empty range.
        const bool lower_ascii_words = !c.id.empty() && std::all_of(c.id.begin(), c.id.end(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
        });
        EXPECT_TRUE(lower_ascii_words) << c.id;
        EXPECT_NE(c.id.front(), '-') << c.id;
        EXPECT_NE(c.id.back(), '-') << c.id;
    }
}

TEST(ShippedCatalogue, EveryParentExistsAndChainsEndWithinFourSteps) {
    const auto map = by_id(concept_catalogue());
    for (const Concept& c : concept_catalogue().concepts) {
        // Starts with the concept itself, so a chain that leads back to it is caught as well.
        // Without this set a loop of parents would keep the while below running for ever.
        std::set<std::string> seen{c.id};
        int steps = 0;
        const Concept* node = &c;
        while (node->parent) {
            auto it = map.find(*node->parent);
            // Must stop the test here, because the iterator is followed two lines further down.
            ASSERT_NE(it, map.end()) << c.id << " has unknown ancestor " << *node->parent;
            ASSERT_TRUE(seen.insert(*node->parent).second) << c.id << " is in a loop of parents";
            node = it->second;
            ++steps;
        }
        // Steps count ancestors, not concepts. american-shorthair goes to cat, feline, mammal and
        // animal, which makes 4 and just meets the limit.
        EXPECT_LE(steps, 4) << c.id;
    }
}

TEST(ShippedCatalogue, EveryConceptIsNamedInBothLanguages) {
    // Kept apart by language: a name may not repeat within one language, but the same text in both
    // would be no clash.
    std::set<std::string> ja_names, en_names;
    for (const Concept& c : concept_catalogue().concepts) {
        EXPECT_FALSE(c.ja.empty()) << c.id;
        EXPECT_FALSE(c.en.empty()) << c.id;
        // A Japanese name is written in Japanese, not left in English.
        EXPECT_TRUE(std::any_of(c.ja.begin(), c.ja.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
            << c.id << ": " << c.ja;
        // Exactly two labels, and at() throws for an absent key, so the two look-ups below leave
        // no room for a third language.
        ASSERT_EQ(c.labels.size(), 2u) << c.id;
        EXPECT_EQ(c.labels.at("ja"), c.ja) << c.id;
        EXPECT_EQ(c.labels.at("en"), c.en) << c.id;
        EXPECT_TRUE(contains(c.aliases, c.ja)) << c.id;
        EXPECT_TRUE(contains(c.aliases, c.en)) << c.id;
        EXPECT_FALSE(c.category.empty()) << c.id;
        EXPECT_FALSE(c.exclusive_group.has_value()) << c.id;
        // Names lead to one concept each, so a filter by a concept's own name finds that concept.
        EXPECT_TRUE(ja_names.insert(c.ja).second) << "Japanese name used twice: " << c.ja;
        EXPECT_TRUE(en_names.insert(c.en).second) << "English name used twice: " << c.en;
    }
}

TEST(ShippedCatalogue, DogIsAsDocumented) {
    const Concept& dog = get("dog");
    EXPECT_TRUE(dog.automatic);
    EXPECT_FALSE(dog.automatic_reason.has_value());
    EXPECT_EQ(dog.category, "mammal");
    // The parent is optional. Comparing it with a text fails for an absent parent too, so no
    // separate check is needed.
    EXPECT_EQ(dog.parent, "mammal");
    EXPECT_EQ(dog.ja, "犬");
    EXPECT_EQ(dog.en, "dog");
    EXPECT_EQ(dog.description, "a dog visible in the image");
    // The order counts in this comparison. The list stands in byte order: Latin letters, hiragana,
    // katakana, then kanji.
    EXPECT_EQ(dog.aliases, (std::vector<std::string>{"canine", "dog", "いぬ", "わんちゃん", "ワンちゃん", "仔犬",
                                                     "子犬", "犬", "犬のいる写真"}));
}

TEST(ShippedCatalogue, PersonGuessingConceptsAreNeverAutomatic) {
    const std::vector<std::string> guessing = {
        "adult", "baby",  "boy",       "bride",    "bridesmaid", "child",   "couple",         "couple-photo",
        "flower-girl", "girl", "groom", "man",   "newborn",    "teenager", "toddler", "wedding-couple", "woman"};
    // Also kept out of the suggestions, but for these the reason is not required to speak of
    // persons, as the loop over guessing does for its own list.
    const std::vector<std::string> legacy = {"cityscape", "beach_activity", "macro"};
    std::set<std::string> expected(guessing.begin(), guessing.end());
    expected.insert(legacy.begin(), legacy.end());

    // Gathered from the catalogue and compared as a whole set, so the test fails in both
    // directions: when a listed concept becomes automatic and when an unlisted one stops being so.
    std::set<std::string> not_automatic;
    for (const Concept& c : concept_catalogue().concepts) {
        // A reason is present exactly when the concept is not automatic, and then it may not be
        // empty.
        if (c.automatic) {
            EXPECT_FALSE(c.automatic_reason.has_value()) << c.id;
            continue;
        }
        not_automatic.insert(c.id);
        ASSERT_TRUE(c.automatic_reason.has_value()) << c.id;
        EXPECT_FALSE(c.automatic_reason->empty()) << c.id;
    }
    EXPECT_EQ(not_automatic, expected);
    for (const std::string& id : guessing) {
        EXPECT_NE(get(id.c_str()).automatic_reason->find("人物"), std::string::npos) << id;
    }

    const Concept& baby = get("baby");
    EXPECT_EQ(baby.automatic_reason, "人物の年齢層を推定するため、自動候補から除外");
    EXPECT_EQ(baby.parent, "person");
    EXPECT_EQ(baby.category, "person");
    EXPECT_EQ(baby.ja, "赤ちゃん");
    EXPECT_EQ(baby.en, "baby");
    // An empty description is allowed, unlike an empty name or category.
    EXPECT_EQ(baby.description, "");
    EXPECT_EQ(baby.aliases, (std::vector<std::string>{"baby", "赤ちゃん"}));
    // A concept that is never suggested can still be a parent.
    EXPECT_EQ(get("newborn").parent, "baby");
    EXPECT_TRUE(get("person").automatic);
}

TEST(ShippedCatalogue, NamedConceptsAndTheLongestDocumentedChain) {
    // Ids with a hyphen and ids with an underscore both occur and are separate spellings, so they
    // have to be looked up exactly as written.
    for (const char* id : {"abalone", "zoom-lens", "group_photo", "beach_activity", "cityscape", "macro", "person",
                           "animal", "cat", "feline", "mammal"}) {
        EXPECT_NE(concept_catalogue().find(id), nullptr) << id;
    }
    EXPECT_EQ(get("american-shorthair").parent, "cat");
    EXPECT_EQ(get("cat").parent, "feline");
    EXPECT_EQ(get("feline").parent, "mammal");
    EXPECT_EQ(get("mammal").parent, "animal");
    EXPECT_FALSE(get("animal").parent.has_value());
}

TEST(ShippedCatalogue, TextMatchingFindsDogByEitherLanguageOnly) {
    // Latin letters match in either case. The text is not trimmed, so the dog's name with a space
    // after it finds nothing further down.
    EXPECT_EQ(concepts_matching_text("DOG"), (std::vector<std::string>{"dog"}));
    EXPECT_EQ(concepts_matching_text("犬"), (std::vector<std::string>{"dog"}));
    EXPECT_EQ(concepts_matching_text("わんちゃん"), (std::vector<std::string>{"dog"}));
    EXPECT_TRUE(concepts_matching_text("犬 ").empty());
    EXPECT_TRUE(concepts_matching_text("").empty());
}

TEST(ShippedCatalogue, LabelsFollowTheLocale) {
    const Concept& dog = get("dog");
    // A locale that begins with "en" in any case gives the English name. The rest, including an
    // unknown language, the lone "e" and an empty text, falls back to Japanese.
    for (const char* locale : {"en-US", "en_us", "EN", "en"}) EXPECT_EQ(concept_label(dog, locale), "dog") << locale;
    for (const char* locale : {"fr", "e", "", "ja", "ja-JP"}) EXPECT_EQ(concept_label(dog, locale), "犬") << locale;
}

TEST(ShippedCatalogue, VocabularyHashIsFnvOfTheExactText) {
    const std::string_view text = concept_catalogue_text();
    ASSERT_FALSE(text.empty());
    // The final newline is part of the hashed bytes, so dropping it from the text would change the
    // hash.
    EXPECT_EQ(text.back(), '\n');
    const std::string hash = vocabulary_hash(text);
    EXPECT_EQ(hash, fnv1a64_hex(text));
    // 64 bits make 16 hex digits, so a hash with leading zeros must keep them.
    ASSERT_EQ(hash.size(), 16u);
    EXPECT_TRUE(std::all_of(hash.begin(), hash.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    // A fixed value pins the algorithm itself. The comparison with fnv1a64_hex above would still
    // hold if both functions changed together.
    EXPECT_EQ(vocabulary_hash("a"), "af63dc4c8601ec8c");
}

TEST(ShippedCatalogue, ConcurrentFirstUsersShareOneCatalogue) {
    // Sized before the threads start and not resized later, so each thread can write its own
    // element without a lock.
    std::vector<const ConceptCatalogue*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&seen, i] { seen[i] = &concept_catalogue(); });
    }
    // Joining first makes the threads' writes visible to the comparison below.
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, &concept_catalogue());
}

}  // namespace
}  // namespace kestil::tags
