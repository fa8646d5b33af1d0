// Streaming rows into score blocks: each row's small columns are copied beside its lane (the
// row's texts are valid only while it is offered), and a block is scored when it is full.
#include "analysis/tags/embedding_scan.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/path_key.h"
#include "library/store/auto_tags/auto_tag_rows.h"
#include "library/store/auto_tags/embedding_rows.h"

namespace kestil::tags {

namespace ata = store::auto_tags;

namespace {

// The total order of floats (-0 before +0) as an integer key.
std::int32_t total_order_key(float f) {
    std::int32_t k = std::bit_cast<std::int32_t>(f);
    // For a negative float the mask is 0x7FFFFFFF, which flips all bits but the sign, so a larger
    // magnitude gives a smaller key; for others it is 0. Thus -0 (0x80000000) becomes -1, just
    // below the 0 of +0.
    return k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
}

bool ranks_before_key(float score_a, std::int64_t id_a, float score_b, std::int64_t id_b) {
    const auto ka = total_order_key(score_a);
    const auto kb = total_order_key(score_b);
    // Higher score first, then the smaller id, so the outcome does not depend on the order in
    // which rows arrive.
    return ka != kb ? ka > kb : id_a < id_b;
}

// Heap order: the hit that ranks last is on top.
bool heap_less(const ImageSearchHit& a, const ImageSearchHit& b) { return ranks_before(a, b); }

struct RowMeta {
    std::int64_t media_id = 0;
    std::string filename;
    std::string folder;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool precise = false;
};

// The lane number ties a vector in `block_` to its columns in `meta_`. There is no flush on
// destruction: the owner must call flush() for the last partial block, and the query and collector
// must outlive the scorer.
class BlockScorer {
public:
    BlockScorer(const ScoringQuery& query, HitCollector& hits) : query_(query), hits_(hits) {}

    // Must not be called on a full block, as the lane would lie past the end of `meta_`. The slot
    // still holds an earlier row's values after a flush, so the caller has to set every field.
    RowMeta& add(std::span<const std::uint8_t> blob) { return meta_[block_.add(blob)]; }
    bool full() const { return block_.full(); }

    void flush() {
        if (block_.empty()) return;
        std::array<double, kScoreLanes> dot{}, squares{};
        block_.sums(query_, dot, squares);
        // The sums cover all lanes, including stale ones in a partial block; stopping at size()
        // ignores those.
        for (std::size_t lane = 0; lane < block_.size(); ++lane) {
            auto score = cosine_score(dot[lane], squares[lane], query_.norm);
            RowMeta& m = meta_[lane];
            // Asking first spares building the strings and the path for a hit that would be
            // dropped.
            if (!score || !hits_.wants(*score, m.media_id)) continue;
            hits_.offer(ImageSearchHit{m.media_id, m.filename, join_path(m.folder, m.filename), m.size, m.mtime_ns,
                                       m.precise, *score});
        }
        block_.clear();
    }

private:
    const ScoringQuery& query_;
    HitCollector& hits_;
    ScoreBlock block_;
    std::array<RowMeta, kScoreLanes> meta_;
};

// Copies the row's columns beside its lane; passed over when the blob is unusable by size.
void stage_row(const ata::SearchRow& row, BlockScorer& scorer) {
    // Checked before a lane is claimed, because ScoreBlock::add reads the full length without
    // testing it.
    if (!row.embedding || row.embedding->size() != ata::kEmbeddingBlobBytes) return;
    RowMeta& m = scorer.add(*row.embedding);
    m.media_id = row.media_id;
    m.filename.assign(row.filename);
    m.folder.assign(row.folder);
    m.size = row.size;
    m.mtime_ns = row.mtime_ns;
    m.precise = row.mtime_precise;
}

}  // namespace

bool ranks_before(const ImageSearchHit& a, const ImageSearchHit& b) {
    return ranks_before_key(a.score, a.media_id, b.score, b.media_id);
}

bool HitCollector::wants(float score, std::int64_t media_id) const {
    // Without this test a limit of 0 would reach front() on an empty heap. When full, a hit must
    // beat the worst one: against (0.5, id 7), (0.5, id 3) is wanted and (0.5, id 8) is not.
    if (limit_ == 0) return false;
    if (heap_.size() < limit_) return true;
    const ImageSearchHit& worst = heap_.front();
    return ranks_before_key(score, media_id, worst.score, worst.media_id);
}

void HitCollector::offer(ImageSearchHit hit) {
    if (!wants(hit.score, hit.media_id)) return;
    if (heap_.size() == limit_) {
        // Moves the worst hit to the back, where it can be removed, so the heap never grows past
        // the limit.
        std::pop_heap(heap_.begin(), heap_.end(), heap_less);
        heap_.pop_back();
    }
    heap_.push_back(std::move(hit));
    std::push_heap(heap_.begin(), heap_.end(), heap_less);
}

std::vector<ImageSearchHit> HitCollector::take_sorted() {
    std::vector<ImageSearchHit> out = std::move(heap_);
    // A moved-from vector has no specified content; clearing it lets the collector be used again.
    heap_.clear();
    std::sort(out.begin(), out.end(), ranks_before);
    return out;
}

void HitCollector::merge(HitCollector&& other) {
    // Goes through offer(), so this collector's limit holds; a photo present in both would be kept
    // twice.
    for (auto& hit : other.heap_) offer(std::move(hit));
    other.heap_.clear();
}

db::SqlStatus score_search_rows(const SearchRowSource& read, const ScoringQuery& query, HitCollector& hits) {
    BlockScorer scorer(query, hits);
    auto r = read([&](const ata::SearchRow& row) {
        stage_row(row, scorer);
        if (scorer.full()) scorer.flush();
    });
    // On a failed read the staged rows are not scored, but hits from blocks already flushed stay
    // in `hits`.
    if (!r) return r;
    // Scores the rest: of 19 usable rows, two full blocks take 16 and this one takes 3.
    scorer.flush();
    return {};
}

}  // namespace kestil::tags
