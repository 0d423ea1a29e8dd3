/*
 * Checks that a manual upload tag made from a row key is recognised and gives that key back,
 * negative keys included, while an empty info, a bare integer or a text with another prefix counts
 * as neither. A text with the manual prefix but no readable row still counts as manual, with no
 * key. Context keys map to their exact raw texts and back.
 */
#include "uploads/upload_operation_tag.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(UploadOperationTag, ManualTagsCarryTheRowAndOtherTagsDoNot) {
    const auto tag = manualUploadTag(42);
    EXPECT_TRUE(isManualUploadTag(tag));
    EXPECT_EQ(uploadRowKeyOfTag(tag), 42);
    EXPECT_EQ(uploadRowKeyOfTag(manualUploadTag(-7)), -7);  // a temporary key survives too
    EXPECT_NE(manualUploadTag(4), manualUploadTag(42));

    // "UploadManager#4x" shows that a row part with trailing non-digits yields no key, though the
    // tag stays manual.
    struct Case {
        OperationInfo info;
        bool manual;
    } others[] = {
        {OperationInfo{}, false},
        {OperationInfo{std::int64_t{42}}, false},
        {OperationInfo{std::string("AutoUploadManager#42")}, false},
        {OperationInfo{std::string("UploadManagerX#42")}, false},
        {OperationInfo{std::string("UploadManager")}, true},  // identifier entry without a row
        {OperationInfo{std::string("UploadManager#")}, true},
        {OperationInfo{std::string("UploadManager#4x")}, true},
    };
    for (const auto& c : others) {
        EXPECT_EQ(isManualUploadTag(c.info), c.manual);
        EXPECT_FALSE(uploadRowKeyOfTag(c.info));
    }
}

TEST(UploadOperationTag, ContextKeysReadOnlyTheirOwnTexts) {
    EXPECT_EQ(rawValue(ContextKey::identifier), "identifier");
    EXPECT_EQ(rawValue(ContextKey::uploadObjectID), "uploadObjectID");
    EXPECT_EQ(contextKeyFromRawValue("uploadObjectID"), ContextKey::uploadObjectID);
    // The lookup is case-sensitive, so a capitalised spelling finds nothing.
    EXPECT_FALSE(contextKeyFromRawValue("Identifier"));
    EXPECT_FALSE(contextKeyFromRawValue(""));
}

}  // namespace
}  // namespace tolvane
