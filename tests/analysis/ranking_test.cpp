// Label prompts, the label-embedding check and the concept ranking, on the built-in catalogue where the
// documented cases name its concepts, and on small inline catalogues for groups and parent loops.
#include "analysis/tags/builtin_catalogue.h"
#include "analysis/tags/concept_ranking.h"
#include "analysis/tags/invalid_input.h"
#include "analysis/tags/label_embeddings.h"
#include "analysis/tags/label_prompts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace kestil::tags {
namespace {

// The cases named 767 and 769 elements, and the expected 1/sqrt(768) further down, hold only while
// this length is 768.
constexpr std::size_t kDim = store::auto_tags::kEmbeddingValues;

// The dot product of an axis vector with another vector reads just element i of that other one, so
// scores can be set by hand. Index i must stay below kDim, since v[i] is not range-checked.
std::vector<float> axis(std::size_t i, float value = 1.0f) {
    std::vector<float> v(kDim, 0.0f);
    v[i] = value;
    return v;
}

// A unit label whose cosine with the image axis(0) is `score`; `spare` keeps labels apart.
std::vector<float> label_scoring(double score, std::size_t spare) {
    std::vector<float> v(kDim, 0.0f);
    // For a score of 0.75 this puts 0.75 at index 0 and sqrt(1 - 0.5625), about 0.661, at `spare`,
    // and the squares add up to 1. The score must lie in -1 to 1, or the root is NaN, and `spare`
    // must not be 0, or it would overwrite the score.
    v[0] = static_cast<float>(score);
    v[spare] = static_cast<float>(std::sqrt(1.0 - score * score));
    return v;
}

// Labels for every automatic concept: the given scores, and 0 (the last axis) for the rest.
std::vector<std::vector<float>> labels_for(const ConceptCatalogue& catalogue,
                                           const std::map<std::string, double>& scores) {
    std::vector<std::vector<float>> labels;
    // Index 0 carries the score, so the first spare axis is 1. It moves on only for labels that
    // have a score.
    std::size_t spare = 1;
    for (const Concept& c : catalogue.concepts) {
        // Vectors are matched to automatic concepts by position, so a concept that is not
        // automatic must add nothing here, or all later labels would shift. An id in `scores` that
        // matches no automatic concept has no effect and raises no error.
        if (!c.automatic) continue;
        auto it = scores.find(c.id);
        // All labels without a score share one vector. Its cosine with axis(0) is 0, so a
        // threshold of 0.6 leaves them out.
        labels.push_back(it == scores.end() ? axis(kDim - 1) : label_scoring(it->second, spare++));
    }
    return labels;
}

// It throws because the fatal gtest assertions work only in functions that return void. The
// exception fails the calling test before it can use an empty result.
LabelEmbeddingSet checked(const ConceptCatalogue& catalogue, const std::map<std::string, double>& scores) {
    auto set = check_label_embeddings(labels_for(catalogue, scores), catalogue);
    if (!set.ok()) throw std::runtime_error("labels refused");
    return std::move(set).value();
}

// Keeps the order of the candidates, so comparing the ids also checks the ranking order and the
// cut by count.
std::vector<std::string> ids_of(const std::vector<ConceptCandidate>& candidates) {
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.id);
    return ids;
}

// Each refusal tested in this file is held to this same error, so the error text does not tell
// which input check refused.
void expect_invalid_input(const db::LibraryDbError& e) {
    EXPECT_TRUE(e.is_sqlite());
    EXPECT_EQ(e.display(), "Query is not read-only");
}

Concept inline_concept(std::string id, std::optional<std::string> parent = std::nullopt,
                       std::optional<std::string> group = std::nullopt, bool automatic = true) {
    Concept c;
    // Copied and not moved, because `id` is read again for the English name below.
    c.id = id;
    c.category = "thing";
    c.parent = std::move(parent);
    c.exclusive_group = std::move(group);
    c.automatic = automatic;
    c.ja = "物";
    c.en = id;
    return c;
}

ConceptCatalogue inline_catalogue(std::vector<Concept> concepts) {
    ConceptCatalogue catalogue;
    catalogue.concepts = std::move(concepts);
    return catalogue;
}

// --- prompts ---

TEST(LabelPrompts, UseTheConceptsTwoNamesByLocale) {
    const Concept& dog = *concept_catalogue().find("dog");
    // These share only their first two letters, in either case, and what follows does not matter.
    // The next list shows that an empty text, a lone "e" and other languages all give the Japanese
    // prompt.
    for (const char* locale : {"en", "EN-us", "en_GB", "english"}) {
        EXPECT_EQ(concept_prompt_text(dog, locale), "A photo of dog.") << locale;
    }
    for (const char* locale : {"ja", "fr", "", "e", "ja-JP"}) {
        EXPECT_EQ(concept_prompt_text(dog, locale), "写真に犬が写っています。") << locale;
    }
    // The labels differ from the `en` and `ja` names, so a prompt built from them would read "A
    // photo of Label." and fail.
    Concept relabelled = inline_concept("x");
    relabelled.labels = {{"en", "Label"}, {"ja", "ラベル"}};
    EXPECT_EQ(concept_prompt_text(relabelled, "en"), "A photo of x.");
    EXPECT_EQ(concept_prompt_text(relabelled, "ja"), "写真に物が写っています。");
}

TEST(LabelPrompts, OnePerAutomaticConceptInCatalogueOrder) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    const auto prompts = build_label_prompts(catalogue.concepts);
    ASSERT_EQ(prompts.size(), catalogue.automatic_count());
    std::vector<const Concept*> automatic;
    for (const Concept& c : catalogue.concepts) {
        if (c.automatic) automatic.push_back(&c);
    }
    // Must stop the test when it fails, as index 99 is read from both lists next.
    ASSERT_GT(automatic.size(), 100u);
    // The expected text is spelled out here, so this line does not rest on concept_prompt_text, as
    // the loop below does.
    EXPECT_EQ(prompts[99], "写真に" + automatic[99]->ja + "が写っています。");
    for (std::size_t i = 0; i < automatic.size(); ++i) {
        ASSERT_EQ(prompts[i], concept_prompt_text(*automatic[i], "ja")) << i;
    }
    // No prompt may carry this name, whichever concept would supply it.
    for (const std::string& p : prompts) EXPECT_NE(p, "写真に赤ちゃんが写っています。");
}

// --- label embeddings ---

TEST(LabelEmbeddings, RefuseAnyBadVectorAndReturnNothing) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    // The ranking tests pass this same set through `checked`, so every case below differs from an
    // accepted set in one respect.
    const auto good = labels_for(catalogue, {});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case {
        const char* name;
        std::vector<std::vector<float>> vectors;
    };
    std::vector<Case> cases;
    cases.push_back({"one short", {good.begin(), good.end() - 1}});
    cases.push_back({"one extra", good});
    cases.back().vectors.push_back(axis(0));
    cases.push_back({"767 elements", good});
    // The damaged vectors sit at positions 0, 1, 5 and the last, so a check that looks only at the
    // first vector would let some cases through.
    cases.back().vectors[5].pop_back();
    cases.push_back({"769 elements", good});
    cases.back().vectors[5].push_back(0.0f);
    cases.push_back({"NaN element", good});
    cases.back().vectors.back()[3] = nan;
    cases.push_back({"infinite element", good});
    cases.back().vectors[0][0] = -inf;
    cases.push_back({"zero vector", good});
    cases.back().vectors[1] = std::vector<float>(kDim, 0.0f);
    for (const Case& c : cases) {
        auto set = check_label_embeddings(c.vectors, catalogue);
        ASSERT_FALSE(set.ok()) << c.name;
        expect_invalid_input(set.error());
    }
}

TEST(LabelEmbeddings, NormaliseEachVectorToUnitLength) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    // Each of these has length 2 * sqrt(768), about 55.43, so every element should become 2 /
    // 55.43, about 0.0361, which is 1/sqrt(768).
    std::vector<std::vector<float>> twos(catalogue.automatic_count(), std::vector<float>(kDim, 2.0f));
    twos[1] = axis(4, -3.0f);
    // The square, 1e-60, is below the smallest positive float, so a sum kept in float would come
    // out as 0 and the vector would look like a zero vector.
    twos[2] = axis(7, 1e-30f);  // tiny but not zero
    auto set = check_label_embeddings(twos, catalogue);
    ASSERT_TRUE(set.ok());
    ASSERT_EQ(set->size(), twos.size());
    const float expected = static_cast<float>(1.0 / std::sqrt(768.0));
    for (float x : set->vector(0)) ASSERT_EQ(x, expected);
    // The sign survives: -3 divided by the length 3 is -1, not 1.
    EXPECT_EQ(set->vector(1)[4], -1.0f);
    EXPECT_EQ(set->vector(2)[7], 1.0f);
    EXPECT_EQ(set->vector(twos.size() - 1)[0], expected);
}

// --- ranking: input checks ---

TEST(RankConcepts, RefusesBadInput) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    const LabelEmbeddingSet labels = checked(catalogue, {});
    const std::vector<float> image = axis(0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // The last value is the next float above 1, so the upper bound is tested without any slack.
    for (float threshold : {1.5f, -1.5f, nan, inf, -inf, 1.0000001f}) {
        auto r = rank_concepts(image, labels, threshold, 3, catalogue);
        ASSERT_FALSE(r.ok()) << threshold;
        expect_invalid_input(r.error());
    }
    std::vector<float> long_image = image;
    // An extra zero changes neither the length nor any dot product of the vector, so only a check
    // of the element count can refuse it.
    long_image.push_back(0.0f);
    std::vector<float> short_image = image;
    short_image.pop_back();
    std::vector<float> nan_image = image;
    nan_image[9] = nan;
    for (const auto& bad : {long_image, short_image, std::vector<float>(kDim, 0.0f), nan_image}) {
        auto r = rank_concepts(bad, labels, 0.5f, 3, catalogue);
        ASSERT_FALSE(r.ok());
        expect_invalid_input(r.error());
    }
    // A label set made for another catalogue has the wrong number of vectors.
    const ConceptCatalogue two = inline_catalogue({inline_concept("a"), inline_concept("b")});
    auto r = rank_concepts(image, checked(two, {}), 0.5f, 3, catalogue);
    ASSERT_FALSE(r.ok());
    expect_invalid_input(r.error());
    // Both ends of the threshold range are accepted, and a count of 0 is a valid request, not bad
    // input.
    EXPECT_TRUE(rank_concepts(image, labels, 1.0f, 3, catalogue).ok());
    EXPECT_TRUE(rank_concepts(image, labels, -1.0f, 0, catalogue).ok());
}

// --- ranking: results on the built-in catalogue ---

TEST(RankConcepts, ChildReplacesItsParentAndTheNextCandidateMovesUp) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    const LabelEmbeddingSet labels =
        checked(catalogue, {{"mammal", 0.75}, {"dog", 0.70}, {"rose", 0.65}, {"sushi", 0.62}, {"ramen", 0.55}});
    // The threshold drops ramen at 0.55 and leaves mammal, dog, rose and sushi. Mammal goes
    // because dog is below it in the catalogue, and only then is the list cut to 3. Cutting first
    // would keep mammal, dog and rose, and end with two results.
    auto r = rank_concepts(axis(0), labels, 0.6f, 3, catalogue);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"dog", "rose", "sushi"}));
    EXPECT_NEAR(r->at(0).score, 0.70f, 1e-6f);
    EXPECT_NEAR(r->at(1).score, 0.65f, 1e-6f);
}

TEST(RankConcepts, ParentGoesEvenWhenItsChildIsCutByTheCount) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    const LabelEmbeddingSet labels = checked(
        catalogue, {{"mammal", 0.75}, {"rose", 0.74}, {"sushi", 0.73}, {"tulip", 0.72}, {"dog", 0.70}});
    // All five pass the threshold and dog is the fifth. Dog still removes mammal before the cut,
    // which leaves rose, sushi, tulip and dog, and the cut then drops dog. Removing parents after
    // the cut would give mammal, rose and sushi.
    auto r = rank_concepts(axis(0), labels, 0.6f, 3, catalogue);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"rose", "sushi", "tulip"}));
}

TEST(RankConcepts, CountZeroThresholdOneAndTies) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    // Dog passes the threshold, so the empty result comes from the count alone.
    auto zero = rank_concepts(axis(0), checked(catalogue, {{"dog", 0.9}}), 0.6f, 0, catalogue);
    ASSERT_TRUE(zero.ok());
    EXPECT_TRUE(zero->empty());

    // A label equal to the image scores exactly 1; a near one does not pass a threshold of 1.
    const LabelEmbeddingSet exact = checked(catalogue, {{"dog", 1.0}, {"rose", 0.9999}});
    // The image has length 5 and must be normalised before scoring. With raw dot products rose
    // would score about 4.9995 and pass the threshold too.
    auto ones = rank_concepts(axis(0, 5.0f), exact, 1.0f, 3, catalogue);
    ASSERT_TRUE(ones.ok());
    ASSERT_EQ(ids_of(*ones), (std::vector<std::string>{"dog"}));
    EXPECT_EQ(ones->at(0).score, 1.0f);

    // Equal scores come out by ascending id, whatever the catalogue position of their labels.
    auto ties = rank_concepts(axis(0), checked(catalogue, {{"tulip", 0.8}, {"rose", 0.8}, {"dog", 0.8}}), 0.6f, 3,
                              catalogue);
    ASSERT_TRUE(ties.ok());
    EXPECT_EQ(ids_of(*ties), (std::vector<std::string>{"dog", "rose", "tulip"}));
}

TEST(RankConcepts, NegativeScoresAndTheThresholdBoundary) {
    const ConceptCatalogue& catalogue = concept_catalogue();
    const LabelEmbeddingSet labels = checked(catalogue, {{"dog", -0.5}, {"rose", 0.25}});
    // A threshold of -1 lets even negative scores through, so the count of 10 does the cutting
    // here. Rose is the only label above 0 and must come first.
    auto all = rank_concepts(axis(0), labels, -1.0f, 10, catalogue);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 10u);
    EXPECT_EQ(all->front().id, "rose");
    // Everything else scores 0 or -0.5; the threshold is inclusive.
    auto at_quarter = rank_concepts(axis(0), labels, all->front().score, 10, catalogue);
    // The threshold used above is the score the ranking returned, not a literal 0.25, so rounding
    // in the score cannot decide the outcome.
    ASSERT_TRUE(at_quarter.ok());
    EXPECT_EQ(ids_of(*at_quarter), (std::vector<std::string>{"rose"}));
}

// --- ranking: exclusive groups and parent loops, on inline catalogues ---

TEST(RankConcepts, ExclusiveGroupKeepsItsBestAndTheLosersParentStays) {
    // Two families, a under p and b under q, compete through group g. The concept c is alone in
    // its group, so it has no rival to lose to.
    const ConceptCatalogue catalogue = inline_catalogue({
        inline_concept("a", "p", "g"),
        inline_concept("b", "q", "g"),
        inline_concept("c", std::nullopt, "other"),
        inline_concept("p"),
        inline_concept("q"),
    });
    const LabelEmbeddingSet labels = checked(catalogue, {{"a", 0.8}, {"b", 0.9}, {"c", 0.7}, {"p", 0.75}, {"q", 0.65}});
    // By score the order is b, a, p, c, q, all above 0.6. Groups must be settled before parents
    // are removed: if a still counted at that point, it would take p out although a itself is not
    // in the result.
    auto r = rank_concepts(axis(0), labels, 0.6f, 5, catalogue);
    ASSERT_TRUE(r.ok());
    // b wins group g and removes its parent q; a is dropped, so p stays.
    EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"b", "p", "c"}));
}

TEST(RankConcepts, ParentLoopsEndTheWalkAndNonAutomaticLinksCount) {
    // The concept middle is not automatic and gets no label, so there are six vectors for seven
    // concepts. The parent walk therefore has to follow the catalogue and not the list of
    // candidates.
    const ConceptCatalogue catalogue = inline_catalogue({
        inline_concept("leaf", "middle"),
        inline_concept("middle", "top", std::nullopt, /*automatic=*/false),
        inline_concept("top"),
        inline_concept("x", "y"),
        inline_concept("y", "x"),
        inline_concept("z", "z"),
        inline_concept("w"),
    });
    const LabelEmbeddingSet labels =
        checked(catalogue, {{"leaf", 0.7}, {"top", 0.9}, {"x", 0.8}, {"y", 0.8}, {"z", 0.85}, {"w", 0.61}});
    // All six scores pass 0.6 and the count cuts nothing, so each absent id was removed as an
    // ancestor. The walk from x goes to y and back to x, and it would never end without a stop at
    // a concept already visited.
    auto r = rank_concepts(axis(0), labels, 0.6f, 10, catalogue);
    ASSERT_TRUE(r.ok());
    // top is an ancestor of leaf through a concept that is never suggested; x, y and z are their own
    // ancestors through loops.
    EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"leaf", "w"}));
}

}  // namespace
}  // namespace kestil::tags
