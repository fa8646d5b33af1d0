// Every message key the fast index reports is in the catalogue, in both languages.
#include <gtest/gtest.h>

#include "common/i18n.h"
#include "indexer/fast_index/fast_index_error.h"

namespace kestil::fast_index {
namespace {

TEST(FastIndexKeys, EveryKeyHasItsTexts) {
    // The list is kept by hand: a key not named here goes unchecked, so a new one has to be added
    // to it.
    for (const char* key :
         {keys::kNtfsVolumeOpenFailed, keys::kUsnUnavailable, keys::kMftVolumeOpenFailed, keys::kMftStartFailed,
          keys::kMftReadFailed, keys::kMftPathResolveFailed, keys::kMftCorrupt, keys::kRootNotInCatalog,
          keys::kLocalRootOnly, keys::kMountPathCheckFailed, keys::kMountRootUnsupported, keys::kUsnVolumeCheckFailed,
          keys::kUsnJournalReset, keys::kUsnChangedDuringScan, keys::kUsnReadFailed, keys::kUsnTouchedRoot,
          keys::kUsnStateCheckFailed, keys::kUsnNotCaughtUp, keys::kNotNtfsVolume, keys::kVolumeChanged,
          keys::kVolumeSyncFailed}) {
        EXPECT_TRUE(i18n::has_key(key)) << key;
        // A result equal to the key itself counts as a missing text. A failed EXPECT lets the loop
        // go on, so one run names each key that fails.
        EXPECT_NE(i18n::translate("en", key, {{"error", "x"}}), key) << key;
        EXPECT_NE(i18n::translate("ja", key, {{"error", "x"}}), key) << key;
    }
    // The loop would pass even if the argument were dropped; here the value of "error" must appear
    // in the English text, word for word.
    EXPECT_EQ(i18n::translate("en", keys::kMftReadFailed, {{"error", "io error: boom"}}),
              "Could not read the MFT: io error: boom");
}

}  // namespace
}  // namespace kestil::fast_index
