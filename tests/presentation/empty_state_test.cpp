/*
 * Checks the texts emptyStateTexts gives for each EmptyState. The empty upload queue takes the
 * gallery's name as its title and a subtitle from its privacy level. Every other kind shares the
 * app's fixed title, has no subtitle, and has its own message key.
 */
#include "presentation/empty_state.h"

#include <gtest/gtest.h>

#include "core/string_helpers.h"

namespace tolvane {
namespace {

TEST(EmptyState, EachStateHasItsTitleSubtitleAndMessage) {
    using Kind = EmptyState::Kind;
    // One expectation per state: title, optional subtitle, and the key of the message.
    struct Case {
        EmptyState state;
        std::string title;
        std::optional<std::string> subtitle;
        std::string key;
    };
    // An empty gallery name stays an empty title. Privacy maps one to one: unlisted to "Unlisted
    // Gallery", private_ to "Private Gallery", public_ to "Public Gallery". maxDepthExceeded is
    // the one kind whose key lacks the empty_state_ prefix.
    const Case cases[] = {
        {EmptyState::emptyUploadQueue("Trips", NodePrivacyLevel::unlisted), "Trips", "Unlisted Gallery",
         "empty_state_empty_queue"},
        {EmptyState::emptyUploadQueue("", NodePrivacyLevel::private_), "", "Private Gallery", "empty_state_empty_queue"},
        {EmptyState::emptyUploadQueue("A", NodePrivacyLevel::public_), "A", "Public Gallery", "empty_state_empty_queue"},
        {EmptyState::of(Kind::waitingForFiles), "Tolvane Uploader", std::nullopt, "empty_state_waiting_for_files"},
        {EmptyState::of(Kind::noSelection), "Tolvane Uploader", std::nullopt, "empty_state_no_selection"},
        {EmptyState::of(Kind::error), "Tolvane Uploader", std::nullopt, "empty_state_error"},
        {EmptyState::of(Kind::disconnected), "Tolvane Uploader", std::nullopt, "empty_state_disconnected"},
        {EmptyState::of(Kind::maxDepthExceeded), "Tolvane Uploader", std::nullopt,
         "folder_depth_exceeds_max_long_version"},
    };
    for (const auto& c : cases) {
        const auto texts = emptyStateTexts(c.state);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.subtitle, c.subtitle);
        EXPECT_EQ(texts.messageKey, c.key);
        // The shown message must differ from its key, so a key left as raw text fails here.
        EXPECT_NE(texts.message, c.key) << "the table translates " << c.key;
    }
}

}  // namespace
}  // namespace tolvane
