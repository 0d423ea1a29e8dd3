/*
 * Checks the gallery pane's menus as built by galleryMoreMenu and galleryShareMenu from a
 * GalleryPaneActions bundle. The fixture wires each action to a lambda that either records a call
 * name or returns the fixture's own counts, web address and node id. A test therefore changes
 * those fields and rebuilds the menu to see the effect. Opening and copying are captured in lists
 * rather than performed. Entries are looked up by title, including one level of submenu, so the
 * titles themselves are part of what is checked.
 */
#include "presentation/upload_pane/gallery_menus.h"

#include <gtest/gtest.h>

#include "pane_texts_fixture.h"

namespace tolvane {
namespace {

using Strategy = UploadEntity::DuplicateUploadStrategy;

// Flattens a menu to its titles, showing separators as "-" so that their position is checked too.
std::vector<std::string> titles(const std::vector<PaneMenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& entry : menu) out.push_back(entry.isSeparator ? "-" : entry.title);
    return out;
}

// Searches the top-level entries and each entry's direct submenu only; deeper nesting is not
// searched. An absent title throws, since a reference must be returned.
const PaneMenuEntry& find(const std::vector<PaneMenuEntry>& menu, const std::string& title) {
    for (const auto& entry : menu) {
        if (entry.title == title) return entry;
        for (const auto& inner : entry.submenu)
            if (inner.title == title) return inner;
    }
    throw std::runtime_error("no entry " + title);
}

class GalleryMenusTest : public test::PaneTextsTest {
protected:
    // The sectionCounts, webUri and nodeID actions read the fixture fields at call time, so a test
    // can change them after construction. resolveDuplicates records "allow" for allowDuplicate and
    // "replace" for any other strategy.
    GalleryMenusTest() {
        actions.sectionCounts = [this] { return counts; };
        actions.retryFailed = [this] { calls.push_back("retry"); };
        actions.resolveDuplicates = [this](Strategy strategy) {
            calls.push_back(strategy == Strategy::allowDuplicate ? "allow" : "replace");
        };
        actions.clearDuplicates = [this] { calls.push_back("clearDuplicates"); };
        actions.clearCompleted = [this] { calls.push_back("clearCompleted"); };
        actions.webUri = [this] { return webUri; };
        actions.nodeID = [this] { return nodeID; };
    }
    // Builds a fresh menu on each call. The opener only records links, and the base address given
    // here is the one stats links are built on.
    std::vector<PaneMenuEntry> menu() {
        return galleryMoreMenu(actions, [this](const std::string& link) { opened.push_back(link); },
                               "https://www.example.com");
    }

    GallerySectionCounts counts;
    GalleryPaneActions actions;
    std::optional<std::string> webUri;
    std::string nodeID = "n1";
    std::vector<std::string> calls;
    std::vector<std::string> opened;
};

TEST_F(GalleryMenusTest, EntriesComeInTheirOrderWithTheDuplicatesSubmenu) {
    const auto built = menu();
    EXPECT_EQ(titles(built), (std::vector<std::string>{"Retry Failed Uploads", "Duplicates", "Clear Completed Uploads", "-",
                                                       "View on Tolvane", "Gallery Engagement Stats"}));
    EXPECT_EQ(titles(built[1].submenu), (std::vector<std::string>{"Upload Anyway", "Replace Existing", "Clear"}));
}

// Retry is enabled by an error or a cancelled row, and the three duplicate entries by a duplicate
// count. Clear-completed is enabled by error, cancelled or completed rows, while uploading rows
// enable nothing. The Duplicates holder and the two link entries stay enabled in every case.
TEST_F(GalleryMenusTest, EnablingFollowsTheSections) {
    struct Case {
        const char* name;
        GallerySectionCounts counts;
        bool retry, duplicates, clearCompleted;
    } cases[] = {
        {"empty", {}, false, false, false},
        {"uploading only", {.uploading = 3}, false, false, false},
        {"one error", {.error = 1}, true, false, true},
        {"one cancelled", {.cancelled = 1}, true, false, true},
        {"completed", {.completed = 5}, false, false, true},
        {"duplicates", {.duplicate = 2}, false, true, false},
        {"everything", {1, 1, 1, 1, 1}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counts = c.counts;
        const auto built = menu();
        EXPECT_EQ(find(built, "Retry Failed Uploads").enabled, c.retry);
        EXPECT_TRUE(find(built, "Duplicates").enabled);
        for (const char* title : {"Upload Anyway", "Replace Existing", "Clear"})
            EXPECT_EQ(find(built, title).enabled, c.duplicates) << title;
        EXPECT_EQ(find(built, "Clear Completed Uploads").enabled, c.clearCompleted);
        EXPECT_TRUE(find(built, "View on Tolvane").enabled);
        EXPECT_TRUE(find(built, "Gallery Engagement Stats").enabled);
    }
}

// All counts are non-zero so every entry is enabled. The recorded calls show that each entry runs
// its own action, in the listed order.
TEST_F(GalleryMenusTest, EachEntryCallsItsAction) {
    counts = {1, 1, 1, 1, 1};
    const auto built = menu();
    for (const char* title : {"Retry Failed Uploads", "Upload Anyway", "Replace Existing", "Clear", "Clear Completed Uploads"})
        find(built, title).run();
    EXPECT_EQ(calls, (std::vector<std::string>{"retry", "allow", "replace", "clearDuplicates", "clearCompleted"}));
}

// Only an https address reaches the opener; for any other address, or none, the entry runs and
// opens nothing.
TEST_F(GalleryMenusTest, ViewOnTolvaneOpensOnlyAnHttpsAddress) {
    struct Case {
        std::optional<std::string> webUri;
        bool opens;
    } cases[] = {
        {"https://jane.example.com/Trips", true},
        {std::nullopt, false},
        {"http://jane.example.com/Trips", false},
        {"file:///home/jane/.ssh/id_rsa", false},
        {"vnc://192.168.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.webUri.value_or("(none)"));
        opened.clear();
        webUri = c.webUri;
        find(menu(), "View on Tolvane").run();
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (c.opens && !opened.empty()) {
            EXPECT_EQ(opened[0], *c.webUri);
        }
    }
}

// The slash and question mark in the node id become %2F and %3F, so the id stays one path
// component.
TEST_F(GalleryMenusTest, StatsOpenWithTheNodeIdEncoded) {
    nodeID = "a/b?c";
    find(menu(), "Gallery Engagement Stats").run();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://www.example.com/app/stats/galleries/a%2Fb%3Fc"}));
}

// A default-constructed bundle and an empty opener: every entry that has a run is run and must not
// fail. With no counts action, retry is disabled.
TEST_F(GalleryMenusTest, AMissingActionMakesItsEntryDoNothing) {
    GalleryPaneActions none;
    const auto built = galleryMoreMenu(none, {}, "https://www.example.com");
    for (const auto& entry : built) {
        if (entry.run) entry.run();
        for (const auto& inner : entry.submenu)
            if (inner.run) inner.run();
    }
    EXPECT_FALSE(find(built, "Retry Failed Uploads").enabled);
}

// The share menu holds a single Copy Link entry only for an https address. With no address, or
// another scheme, it is empty.
TEST_F(GalleryMenusTest, SharingCopiesTheHttpsAddressOnly) {
    std::vector<std::string> copied;
    auto copy = [&](const std::string& text) { copied.push_back(text); };

    webUri = "https://jane.example.com/Trips";
    auto share = galleryShareMenu(actions, copy);
    ASSERT_EQ(titles(share), (std::vector<std::string>{"Copy Link"}));
    share[0].run();
    EXPECT_EQ(copied, (std::vector<std::string>{"https://jane.example.com/Trips"}));

    webUri.reset();
    EXPECT_TRUE(galleryShareMenu(actions, copy).empty());
    webUri = "javascript:alert(1)";
    EXPECT_TRUE(galleryShareMenu(actions, copy).empty());
}

}  // namespace
}  // namespace tolvane
