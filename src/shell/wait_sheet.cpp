/*
 * Builds a wait dialog with a bold title (hidden when none is given), an initially hidden subtitle
 * and a busy bar. With alternate titles, a one-shot timer starts a repeating timer that rotates
 * the subtitle through them. Escape is ignored unless the application is quitting.
 */
#include "shell/wait_sheet.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "presentation/wait_titles.h"
#include "platform/main_queue.h"
#include "shell/common/sheet_frame.h"
#include "shell/quit_watch.h"
#include "shell/shell_text.h"

namespace tolvane::shell {

WaitSheet::WaitSheet(std::optional<QString> title, std::vector<std::string> altTitles, QWidget* parent)
    : QDialog(parent), altTitles_(std::move(altTitles)) {
    watchForQuit();
    frameAsSheet(*this);
    setObjectName("waitSheet");
    setAccessibleName(title.value_or(QString()));
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    title_ = new QLabel(this);
    title_->setObjectName("waitTitle");
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setAlignment(Qt::AlignCenter);
    if (title) {
        title_->setText(*title);
    } else {
        title_->hide();
    }
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("waitSubtitle");
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->hide();
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);  // busy
    spinner_->setTextVisible(false);
    spinner_->setAccessibleName(title.value_or(QString()));
    layout->addWidget(title_);
    layout->addWidget(subtitle_);
    layout->addWidget(spinner_);

    if (!altTitles_.empty()) {
        // Both timer callbacks capture a raw `this`; their weak copy of alive_ expires once the
        // destructor starts, and then they do nothing.
        std::weak_ptr<bool> alive = alive_;
        startTimer_ = Timer::once(mainQueue(), WaitTitles::startDelay, [this, alive] {
            if (alive.expired()) return;
            rotationTimer_ = std::make_unique<Timer>(mainQueue(), WaitTitles::rotationInterval,
                                                     WaitTitles::rotationInterval, true, [this, alive] {
                                                         if (!alive.expired()) rotateAltTitle();
                                                     });
        });
    }
}

WaitSheet::~WaitSheet() {
    // The flag is cleared first so any callback already queued sees it expired; the timers are
    // then stopped while the labels still exist.
    alive_.reset();
    startTimer_.reset();
    rotationTimer_.reset();
}

void WaitSheet::reject() {
    if (isQuitting()) QDialog::reject();
}

void WaitSheet::rotateAltTitle() {
    std::optional<std::string> current;
    // A hidden, empty subtitle passes no current title, so the first rotation starts from none.
    if (subtitle_->isVisibleTo(this) || !subtitle_->text().isEmpty()) current = subtitle_->text().toStdString();
    auto next = WaitTitles::nextAlternateTitle(altTitles_, current);
    // When no next title is given, the subtitle is left as it is.
    if (!next) return;
    subtitle_->setText(qtext(*next));
    subtitle_->show();
}

}  // namespace tolvane::shell
