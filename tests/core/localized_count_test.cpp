// Counted texts follow the plural rules of the user's language: English has
// one and other, Polish also few and many; numbers are the locale's.

#include "core/localized_count.h"

#include <unicode/locid.h>

#include <gtest/gtest.h>

#include "core/keychain/keychain_test_support.h"

namespace tolvane {
namespace {

// Sets ICU's default locale for one test and puts the previous one back.
class DefaultLocale {
public:
    explicit DefaultLocale(const char* name) : previous_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~DefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }

private:
    icu::Locale previous_;
};

TEST(LocalizedCountTest, PicksTheLanguagesPluralForm) {
    const char* polish = "{0, plural, one {# plik} few {# pliki} many {# plików} other {# pliku}}";
    const char* english = "{0, number} of {1, plural, one {# file} other {# files}} uploaded";
    const struct {
        const char* locale;
        const char* message;
        std::vector<std::int64_t> counts;
        const char* text;
    } table[] = {
        {"pl", polish, {1}, "1 plik"},
        {"pl", polish, {3}, "3 pliki"},
        {"pl", polish, {5}, "5 plików"},
        {"pl", polish, {22}, "22 pliki"},
        {"en", english, {1, 1}, "1 of 1 file uploaded"},
        {"en", english, {2, 5}, "2 of 5 files uploaded"},
        {"en", english, {1200, 3000}, "1,200 of 3,000 files uploaded"},
        {"de", english, {1200, 3000}, "1.200 of 3.000 files uploaded"},
    };
    for (const auto& row : table) {
        DefaultLocale locale(row.locale);
        EXPECT_EQ(formatCountMessage(row.message, row.counts), row.text) << row.locale << " " << row.message;
    }
}

TEST(LocalizedCountTest, ABrokenMessageIsShownAsWrittenAndLogged) {
    test::CapturedLog log;  // the error goes to this test's log, not the process's
    EXPECT_EQ(formatCountMessage("{0, plural, one {# file}", {1}), "{0, plural, one {# file}");
    EXPECT_EQ(formatCountMessage("No counts here.", {}), "No counts here.");
    const auto errors = log.defaultErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no valid message"), std::string::npos) << errors[0];
}

// The tray's line and the bars are formatted after every upload: a message
// is compiled once per thread and locale, not on every use; a change of
// locale compiles it again for the new one's plural rules and digits.
TEST(LocalizedCountTest, AMessageIsCompiledOncePerLocaleNotOnEveryUse) {
    const char* message = "{0, number} of {1, plural, one {# photo} other {# photos}} sent";
    DefaultLocale english("en");
    const auto before = countMessagesCompiled();
    EXPECT_EQ(formatCountMessage(message, {1, 1}), "1 of 1 photo sent");
    for (std::int64_t done = 0; done < 50; ++done) (void)formatCountMessage(message, {done, 2000});
    EXPECT_EQ(formatCountMessage(message, {1200, 2000}), "1,200 of 2,000 photos sent");
    EXPECT_EQ(countMessagesCompiled() - before, 1U);
    {
        DefaultLocale german("de");
        EXPECT_EQ(formatCountMessage(message, {1200, 2000}), "1.200 of 2.000 photos sent");
        EXPECT_EQ(formatCountMessage(message, {1, 2000}), "1 of 2.000 photos sent");
        EXPECT_EQ(countMessagesCompiled() - before, 2U);
    }
    EXPECT_EQ(formatCountMessage(message, {1200, 2000}), "1,200 of 2,000 photos sent");
    // A broken message is said each time, never kept as if it were good.
    test::CapturedLog log;
    EXPECT_EQ(formatCountMessage("{0, plural, one {# file}", {1}), "{0, plural, one {# file}");
    EXPECT_EQ(formatCountMessage("{0, plural, one {# file}", {2}), "{0, plural, one {# file}");
    EXPECT_EQ(log.defaultErrors().size(), 2U);
}

TEST(LocalizedCountTest, ReadsTheTextFromTheTable) {
    DefaultLocale locale("en");
    EXPECT_EQ(localizedCount("status_item_uploads_complete", {1, 1}), "1 of 1 file uploaded");
}

}  // namespace
}  // namespace tolvane
