#pragma once
// Known formats for the status bars' keys and a fixed English locale, so
// the tests read the texts a user would see, counts and percentages
// included.

#include <gtest/gtest.h>

#include <fstream>

#include <unicode/locid.h>

#include "support/temp_dir.h"

namespace tolvane::test {

class PaneTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir / "Localizable.json") << R"({
            "uploads_paused": "Paused",
            "no_uploads": "No uploads",
            "uploads_finished": "%1 of %2 uploaded",
            "uploads_running": "Uploading %1 of %2",
            "percent_complete_tooltip": "%1 complete",
            "upload_paused": "Paused by you",
            "upload_scheduled_paused": "Paused until the schedule",
            "upload_idle": "Up to date",
            "upload_waiting": "Waiting",
            "upload_uploading": "Uploading",
            "upload_paused_power": "Waiting for power",
            "upload_paused_wifi": "Waiting for Wi-Fi",
            "upload_scanning": "Scanning",
            "upload_waiting_to_scan": "Waiting to scan",
            "upload_retrying": "{0, plural, one {# file waits} other {# files wait}}",
            "upload_retrying_reason": "%1. %2",
            "folder_progress": "{0, number} of {1, plural, one {# file} other {# files}}",
            "upload_idle_given_up": "{0, plural, one {# file not sent} other {# files not sent}}",
            "upload_waiting_for_service": "{0, plural, one {# file waits for the service} other {# files wait for the service}}",
            "count_not_sent": "{0, number} not sent",
            "count_duplicates": "{0, plural, one {# duplicate} other {# duplicates}}",
            "counts_joined": "%1, %2",
            "folder_summary": "%1; %2",
            "copy_link": "Copy Link",
            "upload_tile_retry": "Retry",
            "upload_tile_cancel": "Cancel",
            "upload_tile_show_in_file_manager": "Show",
            "duplicate_answer_upload_anyway": "Upload Anyway",
            "duplicate_answer_replace_existing": "Replace Existing",
            "duplicate_answer_clear": "Clear"
        })";
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale, status);
    }

    TempDir dir;
    ScopedEnv resources{"TOLVANE_RESOURCES_DIR", dir.path().string()};
    icu::Locale savedLocale = icu::Locale::getDefault();
};

}  // namespace tolvane::test
