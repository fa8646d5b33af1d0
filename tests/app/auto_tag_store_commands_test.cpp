// The auto-tag store commands through the dispatcher: lists, counts, the two review commands with
// their sidecar rewrite, the semantic search with a stand-in for the runtime's worker (and without
// one), and the browsing views labelling tags from the shared catalogue.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "analysis/tags/semantic_search.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/dispatcher.h"
#include "common/i18n.h"
#include "tests/analysis/tags/tag_library.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = shell::CommandReply::Kind;

// The runtime's half of a search, standing in for the worker: a fixed embedding per query text,
// and the file check by stat, as the runtime makes it.
class WorkerStandIn final : public tags::QueryEmbeddingProvider {
public:
    std::map<std::string, std::vector<float>> embeddings;
    // Queries in the order they arrive, exactly as the command passes them on, so a test can see
    // the effect of trimming.
    std::vector<std::string> asked;

    std::string model_key() const override { return testing::kModelKey; }
    Result<std::vector<tags::SemanticSearchHit>> with_query_embedding(std::string_view query,
                                                                      const tags::QueryScorer& score) override {
        asked.emplace_back(query);
        auto it = embeddings.find(std::string(query));
        // A text without an entry gets 767 values, a length that does not match the stored
        // embeddings. Tests use this for the mismatch case simply by asking an unlisted query.
        return score(it == embeddings.end() ? std::vector<float>(767, 1.0f) : it->second);
    }
    bool file_unchanged(const tags::SemanticSearchHit& hit) override {
        struct stat st {};
        // A file that cannot be read by stat counts as changed, and so does one of another size,
        // whatever its time says.
        if (::stat(hit.path.c_str(), &st) != 0 || st.st_size != hit.size) return false;
        const std::int64_t ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        // A hit without a precise time holds whole seconds only, so the fraction on disk is
        // dropped before comparing. For a file at 10 s and 5 ns, a precise hit must hold
        // 10000000005 and an imprecise one 10000000000.
        return hit.mtime_precise ? ns == hit.mtime_ns : std::int64_t{st.st_mtim.tv_sec} * 1000000000 == hit.mtime_ns;
    }
};

// Only query_embeddings does anything here. The lifecycle calls are empty because no process or
// thread stands behind this runtime, and the thread list is empty for the same reason.
class RuntimeStandIn final : public AutoTagRuntime {
public:
    explicit RuntimeStandIn(tags::QueryEmbeddingProvider* provider) : provider_(provider) {}
    void signal_shutdown() override {}
    void kill_worker_process() override {}
    Result<std::vector<ServiceThread>> take_worker_threads() override { return std::vector<ServiceThread>{}; }
    void wait_searches_idle() override {}
    tags::QueryEmbeddingProvider* query_embeddings() override { return provider_; }

private:
    // Not owned. It points at the fixture's worker, which must outlive this object.
    tags::QueryEmbeddingProvider* provider_;
};

class AutoTagCommands : public testing::TagLibrary, public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        AppStateInit init;
        init.data_dir = dir();
        ServiceRecords records;
        records.auto_tags = std::make_shared<RuntimeStandIn>(&worker);
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init), std::move(records))));
    }
    void TearDown() override { (void)i18n::set_locale("ja"); }

    shell::CommandReply call(std::string_view name, const json& args) {
        return dispatcher.invoke("main", name, args.dump());
    }
    // For calls that should succeed. An error reply is recorded as a test failure with its body
    // and gives a null value, so the body is not parsed as JSON.
    json ok(std::string_view name, const json& args) {
        auto r = call(name, args);
        EXPECT_EQ(r.kind, Kind::Json) << name << ": " << r.body;
        return r.kind == Kind::Json ? json::parse(r.body) : json();
    }

    // A photo file on disk, indexed with its real size and time, with a scan of `embedding`.
    std::int64_t real_photo(std::int64_t id, const std::vector<float>& embedding, bool nanoseconds = true) {
        const std::string path = folder_path(kManaged) + "/p" + std::to_string(id) + ".jpg";
        // The temporary stream closes at the end of this statement, so the stat below sees the
        // final size and time.
        std::ofstream(path) << "photo " << id;
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        testing::MediaSpec m;
        m.id = id;
        m.folder_id = kManaged;
        m.filename = "p" + std::to_string(id) + ".jpg";
        m.size = st.st_size;
        m.mtime = st.st_mtim.tv_sec;
        // Left unset when nanoseconds is false, which gives a row that knows its time only to the
        // second and takes the imprecise branch of file_unchanged.
        if (nanoseconds) m.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        add_media(m);
        put_embedding(id, embedding);
        return id;
    }

    // Declared before services, so it is destroyed after the state whose runtime points at it.
    WorkerStandIn worker;
    AppServices services;
    BlockingPool pool{4};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
};

TEST_F(AutoTagCommands, ListsRowsWithLabelsInTheAskedLocale) {
    photo(3);
    photo(5);
    put_embedding(3, testing::axis());
    put_embedding(5, testing::axis());
    add_auto_tag(5, "dog", 0.7f, "accepted");
    add_auto_tag(3, "beach", 0.6f, "rejected");
    add_auto_tag(3, "night", 0.65f, "suggested");
    add_auto_tag(3, "retired-concept", 0.9f, "suggested");
    // The ids are asked as 5, 3 but rows come by media id, then by falling score: night at 0.65
    // before beach at 0.6. The locale matches despite its case and region. The retired concept is
    // dropped although its score is the highest.
    const json en = ok("list_auto_tags", {{"ids", {5, 3}}, {"locale", "EN_us"}});
    EXPECT_EQ(en, json::parse(R"([
        {"media_id":3,"concept_id":"night","label":"night","score":0.65,"status":"suggested"},
        {"media_id":3,"concept_id":"beach","label":"beach","score":0.6,"status":"rejected"},
        {"media_id":5,"concept_id":"dog","label":"dog","score":0.7,"status":"accepted"}])"));
    // A missing, null or unsupported locale gives Japanese labels, even though the program's own
    // locale is English in this fixture.
    for (const json& args : {json{{"ids", {5}}}, json{{"ids", {5}}, {"locale", nullptr}}, json{{"ids", {5}}, {"locale", "fr"}}})
        EXPECT_EQ(ok("list_auto_tags", args)[0]["label"], "犬") << args;
    // Scores come out in the shortest form that reads back as the same single-precision value.
    EXPECT_NE(call("list_auto_tags", {{"ids", {5}}}).body.find(R"("score":0.7,)"), std::string::npos);
    EXPECT_EQ(call("list_auto_tags", {{"ids", json::array()}}).body, "[]");
    // A string where a list belongs is refused as an argument error that names both the argument
    // and the command.
    auto bad = call("list_auto_tags", {{"ids", "5"}});
    EXPECT_EQ(bad.kind, Kind::Error);
    EXPECT_EQ(bad.body.rfind("invalid args `ids` for command `list_auto_tags`", 0), 0u) << bad.body;
}

TEST_F(AutoTagCommands, CountsEachPhotoOnceAndOnlyCurrentScans) {
    for (std::int64_t id = 1; id <= 4; ++id) photo(id);
    put_embedding(1, testing::axis());
    put_embedding(2, testing::axis());
    put_scan(3, std::nullopt, testing::kModelKey, "error");
    put_scan(4, std::nullopt, testing::kModelKey, "complete", /*size_delta=*/1);  // the file changed since
    add_auto_tag(1, "dog", 0.7f, "suggested");
    add_auto_tag(1, "retired-concept", 0.7f, "accepted");  // counted although not listed
    add_auto_tag(2, "dog", 0.7f, "rejected");
    add_auto_tag(4, "dog", 0.7f, "suggested");
    // Photo 1 is asked twice but counts once, giving one suggested and one accepted. Photo 2 gives
    // the rejected one and photo 3 the error. Photo 4's scan is out of date, so neither its
    // suggestion nor its completion counts, which leaves completed at 2. The unknown id 404 adds
    // nothing.
    EXPECT_EQ(call("auto_tag_counts", {{"ids", {1, 2, 3, 4, 1, 404}}}).body,
              R"({"suggested":1,"accepted":1,"rejected":1,"completed":2,"error":1})");
    EXPECT_EQ(call("auto_tag_counts", {{"ids", json::array()}}).body,
              R"({"suggested":0,"accepted":0,"rejected":0,"completed":0,"error":0})");
}

TEST_F(AutoTagCommands, ReviewCommandsChangeStatusesAndRewriteTheSidecar) {
    photo(1);
    put_embedding(1, testing::axis());
    add_auto_tag(1, "dog", 0.7f, "suggested");
    add_auto_tag(1, "beach", 0.6f, "suggested");
    EXPECT_EQ(call("set_auto_tag_status", {{"mediaId", 1}, {"conceptId", "dog"}, {"status", "rejected"}}).body,
              R"({"changed":1,"warnings":[]})");
    // Accepting a whole photo touches only tags still suggested. The dog tag was rejected just
    // before and stays so, hence one change, for beach.
    EXPECT_EQ(call("review_auto_tags", {{"ids", {1}}, {"accept", true}}).body, R"({"changed":1,"warnings":[]})");
    // A concept the photo does not have is no error: the reply reports zero changes.
    EXPECT_EQ(call("set_auto_tag_status", {{"mediaId", 1}, {"conceptId", "nope"}, {"status", "accepted"}}).body,
              R"({"changed":0,"warnings":[]})");
    EXPECT_EQ(tags_of(1).at("dog").status, "rejected");
    EXPECT_EQ(tags_of(1).at("beach").status, "accepted");
    std::ifstream in(folder_path(kManaged) + "/.ormela-vesk.json");
    const json doc = json::parse(in);
    // The sidecar lies in the photo's folder and keys its entries by file name. Index 1 is the dog
    // tag, so the file carries the rejection as well as the database.
    EXPECT_EQ(doc["files"]["p1.jpg"]["auto_tags"]["tags"][1]["status"], "rejected");

    // Status names are matched with their case. The call is refused before anything is written,
    // which the last check confirms.
    auto bad = call("set_auto_tag_status", {{"mediaId", 1}, {"conceptId", "dog"}, {"status", "Accepted"}});
    EXPECT_EQ(bad.kind, Kind::Error);
    EXPECT_NE(bad.body.find("unknown variant `Accepted`, expected one of `suggested`, `accepted`, `rejected`"),
              std::string::npos)
        << bad.body;
    EXPECT_EQ(tags_of(1).at("dog").status, "rejected");
}

TEST_F(AutoTagCommands, SemanticSearchRanksStoredEmbeddingsAndDropsChangedFiles) {
    real_photo(1, testing::at_cosine(0.5));
    // Stored with whole seconds only, and still expected to pass the file check and rank first.
    real_photo(2, testing::at_cosine(0.9), /*nanoseconds=*/false);
    real_photo(3, testing::at_cosine(0.7));
    real_photo(4, testing::at_cosine(0.8));
    worker.embeddings["a dog"] = testing::axis();
    // The ideographic space U+3000 is trimmed like an ordinary one, so the worker is asked for the
    // bare text. The cosines 0.9, 0.8, 0.7 and 0.5 then give the order 2, 4, 3, 1.
    const json hits = ok("semantic_search", {{"query", "  a dog \u3000"}});
    EXPECT_EQ(worker.asked, (std::vector<std::string>{"a dog"}));
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0], json::parse(R"({"media_id":2,"filename":"p2.jpg","score":0.9})"));
    EXPECT_EQ(hits[1]["media_id"], 4);
    EXPECT_EQ(hits[3]["media_id"], 1);

    // A file rewritten since its scan is left out.
    std::ofstream(folder_path(kManaged) + "/p4.jpg") << "edited elsewhere, longer now";
    // The rewrite takes p4.jpg from 7 bytes to 28, so the size alone rules it out, even if the
    // time had not moved.
    EXPECT_EQ(ok("semantic_search", {{"query", "a dog"}}).size(), 3u);
    // An embedding of the wrong length finds nothing, and is no failure.
    EXPECT_EQ(call("semantic_search", {{"query", "cat"}}).body, "[]");
}

TEST_F(AutoTagCommands, TheQueryIsOneTo300CharactersAfterTrimming) {
    std::string kana;
    for (int i = 0; i < 300; ++i) kana += "\u3042";
    // The limit counts characters, not bytes: 300 kana take 900 bytes in UTF-8 and are still
    // accepted. One more is refused below, and so is a query that is empty after trimming, with
    // the same message.
    EXPECT_EQ(call("semantic_search", {{"query", kana}}).kind, Kind::Json);
    const std::string too_long = "Enter a search query with 1 to 300 characters";
    for (const std::string& q : {kana + "\u3042", std::string(" \t\u3000 ")}) {
        auto r = call("semantic_search", {{"query", q}});
        EXPECT_EQ(r.kind, Kind::Error);
        EXPECT_EQ(r.body, too_long);
    }
}

TEST_F(AutoTagCommands, WithoutAWorkerTheSearchAsksForTheModel) {
    AppServices bare;
    AppStateInit init;
    init.data_dir = dir();
    ASSERT_TRUE(bare.register_state(std::make_unique<AppState>(std::move(init))));
    Dispatcher d{build_command_registry().value(), bare, pool};
    auto r = d.invoke("main", "semantic_search", json{{"query", "dog"}}.dump());
    EXPECT_EQ(r.kind, Kind::Error);
    EXPECT_EQ(r.body, "Prepare the automatic tagging model to use semantic search");
}

TEST_F(AutoTagCommands, BrowsingLabelsTagsFromTheSharedCatalogue) {
    photo(1);
    put_embedding(1, testing::axis());
    add_auto_tag(1, "dog", 0.7f, "accepted");
    // No locale is passed, yet the label is English, unlike list_auto_tags, which falls back to
    // Japanese.
    const json info = ok("media_info", {{"id", 1}});
    ASSERT_EQ(info["auto_tags"].size(), 1u) << info;
    EXPECT_EQ(info["auto_tags"][0]["label"], "dog");
}

}  // namespace
}  // namespace kestil::app
