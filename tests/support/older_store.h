#pragma once
// A store as an older version of the program left it: the SQL that takes a
// store of this version's schema back to `version` (its tables and columns
// as that version made them, and its version number), so opening it again
// runs this version's migrations over it as a first start would. Rows the
// test saved before keep their values in the columns that version had.
// One step back per version, the last first; a version added to the model
// needs its step here, and a test going back past one this file does not
// know fails.

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "store/entities/tolvane_model.h"
#include "store/stack/entity_description.h"

namespace tolvane::test {

namespace older_store_detail {

// What undoes the migration to version `index + 4`.
inline constexpr const char* kStepsBack[] = {
    // 4: the status tally and its triggers.
    "DROP TRIGGER \"UploadEntity_statusTally_insert\"; DROP TRIGGER \"UploadEntity_statusTally_delete\"; "
    "DROP TRIGGER \"UploadEntity_statusTally_update\"; DROP TABLE \"UploadEntity_statusTally\"; ",
    // 5: the watched files' failed version, their mark and their hold.
    "DROP INDEX \"AutoUploadMediaEntity_sendStarted\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"failedModificationDate\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"failedSize\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"sendStarted\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"resendNotBefore\"; ",
    // 6: the manual rows' mark of a choice's file let go.
    "ALTER TABLE \"UploadEntity\" DROP COLUMN \"sendStarted\"; ",
    // 7: the watched files' image origin.
    "DROP INDEX \"AutoUploadMediaEntity_imageUri\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"imageOrigin\"; ",
    // 8: both marks under one name, with the pace.
    "DROP INDEX \"AutoUploadMediaEntity_inFlightSince\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"wholeBodySeconds\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" RENAME COLUMN \"inFlightSince\" TO \"sendStarted\"; "
    "CREATE INDEX \"AutoUploadMediaEntity_sendStarted\" ON \"AutoUploadMediaEntity\"(\"sendStarted\") "
    "WHERE \"sendStarted\" IS NOT NULL; "
    "ALTER TABLE \"UploadEntity\" DROP COLUMN \"wholeBodySeconds\"; "
    "ALTER TABLE \"UploadEntity\" RENAME COLUMN \"inFlightSince\" TO \"sendStarted\"; ",
    // 9: only rows changed (manual rows judged again); the schema is 8's.
    "",
    // 10: the image a manual row's changed send left.
    "ALTER TABLE \"UploadEntity\" DROP COLUMN \"replacesImageUri\"; ",
    // 11: the images a manual row's "Upload anyway" went beside.
    "ALTER TABLE \"UploadEntity\" DROP COLUMN \"imagesBesideChoice\"; ",
    // 12: the digest of the bytes a changed send sent with its answer lost.
    "ALTER TABLE \"UploadEntity\" DROP COLUMN \"changedSendMD5\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"changedSendMD5\"; ",
    // 13: the digest of the version whose body went under the mark.
    "ALTER TABLE \"UploadEntity\" DROP COLUMN \"inFlightMD5\"; "
    "ALTER TABLE \"AutoUploadMediaEntity\" DROP COLUMN \"inFlightMD5\"; ",
    // 14: a gallery's rows of a status by start.
    "CREATE INDEX \"UploadEntity_album_rawStatus\" ON \"UploadEntity\"(\"album\", \"rawStatus\"); "
    "DROP INDEX \"UploadEntity_album_rawStatus_dateStarted\"; ",
};
inline constexpr int kOldestStepBack = 4;

}  // namespace older_store_detail

// The SQL that makes a store of this version one of `version` (3 or later).
inline std::string sqlBackToVersion(int version) {
    using namespace older_store_detail;
    const int newest = kOldestStepBack + static_cast<int>(std::size(kStepsBack)) - 1;
    if (tolvaneModel().version() != newest || version < kOldestStepBack - 1) {
        ADD_FAILURE() << "no way back from store version " << tolvaneModel().version() << " to " << version
                      << " (support/older_store.h knows " << kOldestStepBack - 1 << " to " << newest << ")";
        return "SELECT no_way_back_to_that_version()";  // fails when run
    }
    std::string sql;
    for (int step = newest; step > version; --step) sql += kStepsBack[step - kOldestStepBack];
    return sql + "PRAGMA user_version = " + std::to_string(version);
}

}  // namespace tolvane::test
