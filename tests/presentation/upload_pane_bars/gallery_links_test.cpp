/*
 * Checks the two gallery link builders. galleryWebLink hands an address back unchanged only when
 * it is an https address with a host, with no blanks or line breaks, and not overly long.
 * galleryStatsLink appends the node id to an https base under app/stats/galleries, percent-encoded
 * as a single path component.
 */
#include "presentation/upload_pane/gallery_links.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Each case says whether the address may be used. A usable address must come back exactly as
// given, so the upper-case scheme is kept rather than normalised.
TEST(GalleryLinksTest, OnlyAnHttpsAddressWithAHostIsAGalleryLink) {
    struct Case {
        std::optional<std::string> webUri;
        bool usable;
    } cases[] = {
        {"https://jane.example.com/Trips/n-abc123", true},
        {"HTTPS://jane.example.com/Trips", true},
        {std::nullopt, false},
        {"", false},
        {"http://jane.example.com/Trips", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tolvane-helper://run?x=1", false},
        {"https://", false},
        {"https://jane.example.com/a b", false},
        {"https://jane.example.com/a\nb", false},
        {"not a url", false},
        {"https://jane.example.com/" + std::string(3000, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.webUri.value_or("(none)"));
        const auto link = galleryWebLink(c.webUri);
        EXPECT_EQ(link.has_value(), c.usable);
        if (link) {
            EXPECT_EQ(*link, *c.webUri);
        }
    }
}

TEST(GalleryLinksTest, TheNodeIdIsOnePathComponentOfTheStatsAddress) {
    EXPECT_EQ(galleryStatsLink("https://www.example.com", "XyZ12"),
              "https://www.example.com/app/stats/galleries/XyZ12");
    // A trailing slash on the base does not double the separator: both forms give the same
    // address.
    EXPECT_EQ(galleryStatsLink("https://www.example.com/", "XyZ12"),
              "https://www.example.com/app/stats/galleries/XyZ12");
    // A hostile id stays inside its component: no new path, query or fragment.
    EXPECT_EQ(galleryStatsLink("https://www.example.com", "../../admin?x=1#f"),
              "https://www.example.com/app/stats/galleries/..%2F..%2Fadmin%3Fx%3D1%23f");
    // The space and the CR/LF become %20, %0D and %0A, so the id cannot split the line or the
    // path.
    EXPECT_EQ(galleryStatsLink("https://www.example.com", "a b\r\nX"),
              "https://www.example.com/app/stats/galleries/a%20b%0D%0AX");
    // An empty node id or a non-https base yields no link at all.
    EXPECT_EQ(galleryStatsLink("https://www.example.com", ""), std::nullopt);
    EXPECT_EQ(galleryStatsLink("http://www.example.com", "abc"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
