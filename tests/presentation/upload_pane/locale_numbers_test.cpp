// A gallery's bar writes its counts and percentage after every upload: the
// texts follow the user's locale, and the number formats behind them are
// made once per locale, not once per text.

#include "presentation/upload_pane/locale_numbers.h"

#include <cmath>
#include <limits>

#include <unicode/locid.h>

#include <gtest/gtest.h>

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
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    icu::Locale previous_;
};

TEST(LocaleNumbersTest, WritesCountsAndPercentagesTheLocalesWay) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* locale;
        std::int64_t count;
        double fraction;
        const char* countText;
        const char* percentText;
    } table[] = {
        {"en", 12345, 0.42, "12,345", "42%"},
        {"de", 12345, 0.42, "12.345", "42\u00a0%"},
        {"en", 0, 1.5, "0", "100%"},  // past the end: clamped
        {"en", -3, -0.2, "-3", "0%"},
        {"en", 7, nan, "7", "0%"},
        {"de", 1'000'000, 1.0, "1.000.000", "100\u00a0%"},
        {"en", 1'000'000, 0.999, "1,000,000", "100%"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << c.count << " " << c.fraction);
        DefaultLocale locale(c.locale);
        EXPECT_EQ(localeCountText(c.count), c.countText);
        EXPECT_EQ(localePercentText(c.fraction), c.percentText);
    }
}

TEST(LocaleNumbersTest, MakesItsFormatsOncePerLocaleHoweverManyRowsAreWritten) {
    // Every row of a queue finished, its bar written after each. A text
    // written in another locale first, so each queue starts without kept
    // formats.
    const auto formatsMadeFor = [](const char* name, int rows) {
        {
            DefaultLocale other("fr");
            (void)localePercentText(0);
        }
        DefaultLocale locale(name);
        const auto before = countNumberFormatsMade();
        for (int done = 0; done <= rows; ++done) {
            (void)localeCountText(done);
            (void)localePercentText(static_cast<double>(done) / rows);
        }
        EXPECT_EQ(localePercentText(0.5), name == std::string("de") ? "50\u00a0%" : "50%");
        return countNumberFormatsMade() - before;
    };
    EXPECT_EQ(formatsMadeFor("en", 10), 2U);
    EXPECT_EQ(formatsMadeFor("de", 10'000), 2U);
    EXPECT_EQ(formatsMadeFor("en", 10'000), 2U);
}

}  // namespace
}  // namespace tolvane
