/*
 * Checks statusLine, which reduces the failure count, the galleries' work states, the watched
 * folders' states and the signed-in flag into one tray line. That line holds a text key, counts, a
 * reason, and not-sent and duplicate counts. It also checks statusLineText, which words such a
 * line in English with singular or plural nouns. Where several rules apply, the case names say
 * which wins. For example, a gallery uploading beats a scanning folder, scanning beats a pause, a
 * pause beats retrying, and being signed out beats everything.
 */
#include "presentation/status_line.h"

#include <gtest/gtest.h>

#include "presentation/work_state_builders.h"

namespace tolvane {
namespace {

using Auto = AutoUploadWorkState;
using AutoKind = AutoUploadWorkState::Kind;
using test::forService;
using test::withDuplicates;
using test::withNotSent;
using Manual = UploadWorkState;

// One table row. The inputs' fields go in order: failed count, gallery states, watched-folder
// states, then the signed-in flag. The expected line's fields go: key, counts, reason, not sent,
// duplicates.
struct Case {
    const char* name;
    StatusLineInputs inputs;
    StatusLine expected;
};

class StatusLineTest : public ::testing::TestWithParam<Case> {};

// The whole StatusLine is compared, so the key, counts, reason and the not-sent and duplicate
// counts must all match.
TEST_P(StatusLineTest, PicksTheFirstRuleThatApplies) {
    EXPECT_EQ(statusLine(GetParam().inputs), GetParam().expected);
}

// Counts add up across contributors. BothUploadingAddTheirCounts sums gallery 1 of 4 with folders
// 10 of 20 and 5 of 5 into 16 of 29. GivenUpFilesAtRestAreNotSent sums 2+16+1 of 2+20+2 into 19 of
// 24, and its given-up 4+1 into 5 not sent. Folders that scan or need Wi-Fi or power add no
// counts, and paused galleries add counts while the line still reads complete. Retrying lines
// carry the sum of waiting files and the first folder's reason. CountsBeyond32Bits shows the sums
// need a 64-bit range.
const Case cases[] = {
    {"NothingAtAll", {}, {"status_item_uploads_complete", {0, 0}}},
    {"ManualWhileAFolderScans",
     {0, {Manual::uploading(2, 5), Manual::idle(3, 3)}, {Auto::of(AutoKind::scanning)}},
     {"status_item_manual_uploading", {5, 8}}},
    {"BothUploadingAddTheirCounts",
     {0, {Manual::uploading(1, 4)}, {Auto::counted(AutoKind::waiting, 10, 20), Auto::counted(AutoKind::idle, 5, 5)}},
     {"status_item_combined_uploading", {16, 29}}},
    {"AutoOnlyCountsIdleAndUploadingFolders",
     {0, {Manual::idle(7, 7)}, {Auto::counted(AutoKind::uploading, 1, 3), Auto::counted(AutoKind::idle, 2, 2)}},
     {"status_item_auto_uploading", {3, 5}}},
    {"PausedFolderBeatsFailures",
     {3, {}, {Auto::paused(UploadPause::scheduled(WallTime{}))}},
     {"status_item_scheduled_pause", {}}},
    {"ScanningBeatsPause",
     {0, {}, {Auto::paused(UploadPause::scheduled(WallTime{})), Auto::of(AutoKind::waitingToScan)}},
     {"status_item_scanning", {}}},
    {"PausedGalleriesAreNotUploading",
     {0, {Manual::paused(UploadPause::userRequested(), 2, 9), Manual::paused(UploadPause::userRequested(), 0, 1)}, {}},
     {"status_item_uploads_complete", {2, 10}}},
    {"FailuresWithNothingRunning",
     {2, {Manual::idle(4, 6)}, {}},
     {"status_item_uploads_complete_with_failure", {4, 2}}},
    {"NeedsWifiAndPowerAddNothing",
     {0, {}, {Auto::counted(AutoKind::needsWifi, 4, 9), Auto::counted(AutoKind::needsPower, 1, 2), std::nullopt}},
     {"status_item_uploads_complete", {0, 0}}},
    // Files that wait for their next attempt are neither up to date nor
    // failed for good: the line says they wait, and why.
    {"RetryingFolderBeatsFailuresAndCompletion",
     {3, {Manual::idle(2, 5)}, {Auto::retrying(22, 25, 3, "No service."), Auto::counted(AutoKind::idle, 4, 4)}},
     {"upload_retrying", {3}, "No service."}},
    {"RetryingFoldersAddTheirFilesAndKeepTheFirstReason",
     {0, {}, {Auto::retrying(0, 2, 2, "First."), Auto::retrying(1, 3, 2, "Second.")}},
     {"upload_retrying", {4}, "First."}},
    {"UploadingBeatsRetrying",
     {0, {}, {Auto::retrying(0, 2, 2, "No service."), Auto::counted(AutoKind::uploading, 1, 3)}},
     {"status_item_auto_uploading", {1, 5}}},
    {"PauseBeatsRetrying",
     {0, {}, {Auto::retrying(0, 2, 2, "No service."), Auto::paused(UploadPause::scheduled(WallTime{}))}},
     {"status_item_scheduled_pause", {}}},
    // Signed out, the counts belong to nobody: the line says who is not there.
    {"SignedOutWithNothing", {0, {}, {}, false}, {"status_item_signed_out", {}}},
    {"SignedOutBeatsUploadsAndFailures",
     {2, {Manual::uploading(1, 4)}, {Auto::retrying(0, 2, 2, "No service.")}, false},
     {"status_item_signed_out", {}}},
    // Files a watched folder gave up are said apart, as its bar says them:
    // "…, 4 not sent", added over the folders that count.
    {"GivenUpFilesAtRestAreNotSent",
     {0, {Manual::idle(2, 2)}, {Auto::counted(AutoKind::idle, 16, 20, 4), Auto::counted(AutoKind::idle, 1, 2, 1)}},
     {"status_item_uploads_complete", {19, 24}, {}, 5}},
    {"GivenUpFilesWhileFoldersUpload",
     {0, {}, {Auto::counted(AutoKind::uploading, 7, 11, 4), Auto::of(AutoKind::needsWifi)}},
     {"status_item_auto_uploading", {7, 11}, {}, 4}},
    {"GivenUpFilesWhileBothUpload",
     {0, {Manual::uploading(1, 3)}, {Auto::counted(AutoKind::waiting, 2, 5, 1)}},
     {"status_item_combined_uploading", {3, 8}, {}, 1}},
    {"GivenUpFilesBesideFailures",
     {2, {Manual::idle(4, 6)}, {Auto::counted(AutoKind::idle, 3, 4, 1)}},
     {"status_item_uploads_complete_with_failure", {7, 2}, {}, 1}},
    // Files not sent are said on every line while there are any: while a
    // gallery uploads, while other files wait, while a folder scans or is
    // paused (its counts then the last known).
    {"ManualUploadsCountNoFolderFilesButSayTheNotSent",
     {0, {Manual::uploading(1, 3)}, {Auto::counted(AutoKind::idle, 3, 4, 1)}},
     {"status_item_manual_uploading", {1, 3}, {}, 1}},
    {"NotSentBesideFilesWaitingToBeSentAgain",
     {0, {}, {Auto::retrying(1, 9, 4, "No service.", 4), Auto::counted(AutoKind::idle, 2, 3, 1)}},
     {"upload_retrying", {4}, "No service.", 5}},
    {"NotSentWhileAFolderScans",
     {0, {}, {withNotSent(Auto::of(AutoKind::scanning), 4)}},
     {"status_item_scanning", {}, {}, 4}},
    {"NotSentWhilePaused",
     {0, {}, {withNotSent(Auto::paused(UploadPause::scheduled(WallTime{})), 2)}},
     {"status_item_scheduled_pause", {}, {}, 2}},
    // Files never sent because the service could not give the account's
    // site wait for the service, not to be sent again.
    {"FilesThatNeverWentWaitForTheService",
     {0, {}, {forService(Auto::retrying(0, 10, 10, "No service."))}},
     {"upload_waiting_for_service", {10}, "No service."}},
    {"FilesThatFailedAreSaidBeforeThoseWaitingForTheService",
     {0, {}, {forService(Auto::retrying(0, 2, 2, "No service.")), Auto::retrying(0, 3, 3, "Failed.")}},
     {"upload_retrying", {3}, "Failed."}},
    // A gallery's duplicates are at the service already: said as
    // duplicates, never among the uploaded.
    {"DuplicatesAreSaidApart",
     {0, {withDuplicates(Manual::idle(3, 6), 3)}, {}},
     {"status_item_uploads_complete", {3, 6}, {}, 0, 3}},
    {"DuplicatesWhileAnotherGalleryUploads",
     {0, {withDuplicates(Manual::idle(3, 6), 3), Manual::uploading(0, 2)}, {}},
     {"status_item_manual_uploading", {3, 8}, {}, 0, 3}},
    {"CountsBeyond32Bits",
     {0, {}, {Auto::counted(AutoKind::uploading, 3'000'000'000, 4'000'000'000), Auto::counted(AutoKind::idle, 1, 1)}},
     {"status_item_auto_uploading", {3'000'000'001, 4'000'000'001}}},
};

// The name generator turns each case's name into its gtest name, so the names must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StatusLineTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts are filled into the key's text in order, and each noun's number follows the count just
// before it, so 0 of 1 gives "file" and 0 of 0 gives "files". Duplicate and not-sent parts appear
// only when nonzero, duplicates first. The reason, when there is one, goes last, after a period.
TEST(StatusLineTextTest, FillsTheCountsInOrderWithTheirPluralForms) {
    const struct {
        StatusLine line;
        const char* text;
    } table[] = {
        {{"status_item_uploads_complete", {12, 40}}, "12 of 40 files uploaded"},
        {{"status_item_uploads_complete", {1, 1}}, "1 of 1 file uploaded"},
        {{"status_item_uploads_complete", {0, 0}}, "0 of 0 files uploaded"},
        {{"status_item_uploads_complete_with_failure", {3, 1}}, "3 files uploaded, 1 failed"},
        {{"status_item_uploads_complete_with_failure", {1, 2}}, "1 file uploaded, 2 failed"},
        {{"status_item_manual_uploading", {0, 1}}, "Uploading: 0 of 1 file"},
        {{"status_item_auto_uploading", {2, 7}}, "Automatic uploads: 2 of 7 files"},
        {{"status_item_combined_uploading", {1, 1}}, "Uploading: 1 of 1 file"},
        {{"upload_retrying", {3}, "The service cannot be reached."},
         "3 files wait to be sent again. The service cannot be reached."},
        {{"upload_retrying", {1}, "The service had a problem."},
         "1 file waits to be sent again. The service had a problem."},
        {{"status_item_signed_out", {}}, "Not signed in"},
        {{"status_item_uploads_complete", {16, 20}, {}, 4}, "16 of 20 files uploaded, 4 not sent"},
        {{"status_item_uploads_complete", {0, 1}, {}, 1}, "0 of 1 file uploaded, 1 not sent"},
        {{"status_item_uploads_complete_with_failure", {1, 2}, {}, 3}, "1 file uploaded, 2 failed, 3 not sent"},
        {{"status_item_auto_uploading", {7, 11}, {}, 4}, "Automatic uploads: 7 of 11 files, 4 not sent"},
        {{"status_item_combined_uploading", {1, 1}, {}, 2}, "Uploading: 1 of 1 file, 2 not sent"},
        {{"upload_retrying", {3}, "The service cannot be reached.", 4},
         "3 files wait to be sent again, 4 not sent. The service cannot be reached."},
        {{"upload_waiting_for_service", {10}, "The service cannot be reached."},
         "10 files wait for the service. The service cannot be reached."},
        {{"upload_waiting_for_service", {1}, "The service cannot be reached.", 2},
         "1 file waits for the service, 2 not sent. The service cannot be reached."},
        {{"status_item_scanning", {}, {}, 4}, "Looking for new photos and videos…, 4 not sent"},
        {{"status_item_uploads_complete", {3, 6}, {}, 0, 3}, "3 of 6 files uploaded, 3 duplicates"},
        {{"status_item_uploads_complete", {3, 7}, {}, 1, 1}, "3 of 7 files uploaded, 1 duplicate, 1 not sent"},
    };
    // A failure prints the row's key, so it shows which wording went wrong.
    for (const auto& row : table) EXPECT_EQ(statusLineText(row.line), row.text) << row.line.key;
}

}  // namespace
}  // namespace tolvane
