// The stand-in journal store.
#include "app/services/once_journal_standin.h"

#include "common/path_key.h"

namespace kestil::app {

namespace {

// Lets the lifecycle run without a journal file: loading yields an empty list, and writing reports
// success without storing the keys.
class NoJournal final : public OnceScanJournalStore {
public:
    Result<std::vector<std::string>, JournalLoadError> load(const std::string&) override {
        return std::vector<std::string>{};
    }
    Status write(const std::string&, const std::set<std::string>&) override { return {}; }
    // "/photos" and "/photos/" give the same key, so they count as one root.
    std::string canonical_root_key(const std::string& root_path) override { return trim_path_separators(root_path); }
};

}  // namespace

std::shared_ptr<OnceScanJournalStore> make_standin_journal_store() { return std::make_shared<NoJournal>(); }

}  // namespace kestil::app
