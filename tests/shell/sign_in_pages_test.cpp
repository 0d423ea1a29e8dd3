// The sign-in sheet's links: each tracks its event, then opens its page.
#include "main_window_fixture.h"

#include <QDesktopServices>
#include <QPushButton>

#include "presentation/app_events.h"

namespace tolvane::test {
namespace {

// Keeps tracked events in the order they arrive and ignores signals.
class RecordingAnalytics final : public UploadAnalytics {
public:
    void track(const AppEvent& event) override { events.push_back(event); }
    void signal(const std::string&, const std::map<std::string, std::string>&) override {}
    std::vector<AppEvent> events;
};

// Takes the pages the application opens instead of the desktop's browser.
class PageCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Returns the first visible push button with that accessible name, or nullptr.
QPushButton* buttonNamed(QWidget* within, const QString& name) {
    for (auto* button : within->findChildren<QPushButton*>()) {
        if (button->accessibleName() == name && button->isVisible()) return button;
    }
    return nullptr;
}

TEST_F(MainWindowTest, ThePasswordResetAndTrialLinksTrackTheirEventsThenOpenTheirPages) {
    auto recorder = std::make_shared<RecordingAnalytics>();
    services.appAnalytics = recorder;
    PageCatcher pages;
    // While set, https URLs passed to QDesktopServices go to pages.open instead of the browser.
    // The handler is removed before the checks, so a failing assertion does not leave it in place.
    QDesktopServices::setUrlHandler("https", &pages, "open");
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr && window->signInDialog()->isVisible(); }));

    auto* forgot = buttonNamed(window->signInDialog(), "Forgot password?");
    auto* trial = buttonNamed(window->signInDialog(), "Start 14-day free trial");
    ASSERT_NE(forgot, nullptr);
    ASSERT_NE(trial, nullptr);
    QTest::mouseClick(forgot, Qt::LeftButton);
    QTest::mouseClick(trial, Qt::LeftButton);
    // Lets any work queued by the clicks run before the results are read.
    pump();
    QDesktopServices::unsetUrlHandler("https");

    // The order matters: forgot-password first, then the trial, the same as the clicks.
    EXPECT_EQ(recorder->events, (std::vector<AppEvent>{AppEvents::forgotPassword(), AppEvents::startFreeTrial()}));
    ASSERT_EQ(pages.opened.size(), 2u);
    EXPECT_TRUE(pages.opened[0].path().endsWith("/forgot-password")) << pages.opened[0].toString().toStdString();
    EXPECT_TRUE(pages.opened[1].path().endsWith("/signup")) << pages.opened[1].toString().toStdString();
}

}  // namespace
}  // namespace tolvane::test

#include "sign_in_pages_test.moc"
