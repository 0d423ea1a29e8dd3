/*
 * Checks how request components render their configuration as JSON. A TNSDKAPIComponent holds
 * filters, filter URIs, plain parameters, multiarg groups and nested TNSDKAPIExpansion objects.
 * configString and configDictionary turn these into one object whose nested "expand" maps follow
 * the tree of expansions. The tests also cover the name checks in the add methods and the cases
 * where no configuration comes out at all.
 */
#include "client/request_component.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(RequestComponentTest, NestedExpansionsRenderAsOneConfiguration) {
    TNSDKAPIComponent top;
    top.addFilterURIs({"HighlightImage", "Album"});
    auto highlight = TNSDKAPIExpansion::create("HighlightImage");
    highlight->addFilterURIs({"ImageSizes", "ImageMetadata"});
    auto sizes = TNSDKAPIExpansion::create("ImageSizes");
    sizes->setFilterAll(true);
    sizes->addFilters({"ignored"});
    sizes->addFilterURIs({"VideoSMIL", "LargestImage", "ImageSizeCustom"});
    auto largest = TNSDKAPIExpansion::create("LargestImage");
    ASSERT_TRUE(largest->addMultiargParameters({{"MaxSize", ParameterValue("ImageSizeSmall")}}));
    sizes->addExpansion(largest);
    highlight->addExpansion(sizes);
    top.addExpansions({highlight, TNSDKAPIExpansion::create("Album")});
    top.addParameter({"count", ParameterValue(10)});

    // The expected output shows filter URIs sorted, setFilterAll giving an empty "filter" list in
    // place of the added "ignored", and the plain count parameter left out.
    auto expected = nlohmann::json::parse(R"({
      "filteruri": ["Album", "HighlightImage"],
      "expand": {
        "HighlightImage": {
          "filteruri": ["ImageMetadata", "ImageSizes"],
          "expand": {"ImageSizes": {"filter": [], "filteruri": ["ImageSizeCustom", "LargestImage", "VideoSMIL"],
                                    "expand": {"LargestImage": {"multiargs": [{"MaxSize": "ImageSizeSmall"}]}}}}
        },
        "Album": {}
      }
    })");
    // Comparing parsed JSON rather than text makes key order irrelevant.
    EXPECT_EQ(nlohmann::json::parse(*top.configString()), expected);
}

TEST(RequestComponentTest, ParametersMoveBetweenArgsAndMultiargs) {
    auto expansion = TNSDKAPIExpansion::create("Node");
    expansion->addParameter({"a", ParameterValue(1)});
    expansion->addParameter({"n", std::nullopt});
    EXPECT_EQ(*expansion->component().configDictionary(false), nlohmann::json::parse(R"({"args": {"a": 1, "n": null}})"));
    // Once a multiarg group is added, the earlier args move into multiargs as a group placed after
    // the new one.
    expansion->addMultiargParameters({{"g", ParameterValue(true)}});
    EXPECT_EQ(*expansion->component().configDictionary(false),
              nlohmann::json::parse(R"({"multiargs": [{"g": true}, {"a": 1, "n": null}]})"));

    TNSDKAPIComponent top;
    top.addParameter({"count", ParameterValue(5)});
    EXPECT_FALSE(top.configString());  // plain parameters alone travel in the query
}

// Each list add is all or nothing: one bad name rejects the whole list and leaves earlier contents
// as they were. Empty filter and parameter lists succeed and an empty multiarg list fails. Empty
// groups are dropped by addMultiargGroups, and a list made only of empty groups fails.
TEST(RequestComponentTest, NameChecks) {
    TNSDKAPIComponent component;
    EXPECT_FALSE(component.addFilter("has space"));
    EXPECT_TRUE(component.addFilter("_filter"));  // filters are not compared with the reserved names
    // Adding the same filter twice keeps a single entry.
    EXPECT_TRUE(component.addFilter("_filter"));
    EXPECT_EQ(component.filters().size(), 1u);
    EXPECT_FALSE(component.addFilters({"ok", "not ok"}));
    EXPECT_EQ(component.filters().size(), 1u);
    EXPECT_TRUE(component.addFilters({}));
    EXPECT_TRUE(component.addParameters({}));
    EXPECT_FALSE(component.addParameters({{"good", ParameterValue(1)}, {"_expand", ParameterValue(2)}}));
    EXPECT_TRUE(component.parameters.empty());
    EXPECT_FALSE(component.addMultiargParameters({}));
    EXPECT_TRUE(component.addMultiargGroups({{}, {{"k", ParameterValue("v")}}}));
    EXPECT_EQ(component.multiargParameters().size(), 1u);
    EXPECT_FALSE(component.addMultiargGroups({{}}));
    EXPECT_EQ(TNSDKAPIExpansion::create("two words"), nullptr);
    EXPECT_EQ(TNSDKAPIExpansion::create(""), nullptr);
}

// A date value inside a multiarg group makes configString give no configuration.
TEST(RequestComponentTest, DateInsideAGroupGivesNoConfiguration) {
    TNSDKAPIComponent component;
    component.addMultiargParameters({{"when", ParameterValue(ParameterDate{WallTime()})}});
    EXPECT_FALSE(component.configString());
}

}  // namespace
}  // namespace tolvane
