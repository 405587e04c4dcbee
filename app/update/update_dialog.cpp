/*
 * Offers an update and drives its download from one coroutine. A click on "Update now" starts
 * _updateNow(), which sets the state fields, lets downloadAndInstall() report progress into them
 * and stores a text if it fails. redraw() turns those fields into what the widgets show, so a
 * change of _downloading, _progress or _error has to be followed by it.
 */
#include "update_dialog.h"

#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

namespace zorva {

UpdateDialog::UpdateDialog(UpdateInfo info, InstallSteps steps, QWidget *parent)
    : BasicDialog(QStringLiteral("Update available"), parent), m_info(std::move(info)),
      m_steps(std::move(steps))
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("updateDialog"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *offer = new PlainLabel(
        QStringLiteral("ZORVA %1 is available. You are on %2.").arg(m_info.version, currentVersion), content);
    offer->setObjectName(QStringLiteral("updateOffer"));
    offer->setTextFormat(Qt::PlainText);
    offer->setWordWrap(true);
    column->addWidget(offer);
    m_bar = new QProgressBar(content);
    m_bar->setObjectName(QStringLiteral("updateProgress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    column->addWidget(m_bar);
    m_note = new PlainLabel(content);
    m_note->setObjectName(QStringLiteral("updateNote"));
    m_note->setTextFormat(Qt::PlainText); // failure details name local paths
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(mutedOf(this).name()));
    column->addWidget(m_note);
    body()->addWidget(content);
    m_later = addTextButton(QStringLiteral("Later"), QStringLiteral("updateLaterBtn"));
    m_now = addPillButton(QStringLiteral("Update now"), QStringLiteral("updateNowBtn"));
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    // The returned task is not awaited: the coroutine runs to its first wait inside the click and
    // continues from the event loop.
    connect(m_now, &QPushButton::clicked, this, [this] { _updateNow(); });
    // Closing counts as gone even while the object still exists; the destructor covers a dialog
    // destroyed without being closed.
    connect(this, &QDialog::finished, this, [this] { markScreenGone(this); });
    redraw();
}

UpdateDialog::~UpdateDialog()
{
    markScreenGone(this);
}

void UpdateDialog::redraw()
{
    m_bar->setVisible(_downloading);
    if (_progress) {
        m_bar->setRange(0, 1000);
        // The bar counts thousandths: a fraction of 0.25 sets it to 250, and the clamp keeps
        // values outside 0 to 1 within the range.
        m_bar->setValue(int(std::clamp(*_progress, 0.0, 1.0) * 1000));
    } else {
        m_bar->setRange(0, 0); // indeterminate
    }
    // The order decides: a running download hides the other texts, and an error shows once it has
    // ended.
    if (_downloading)
        m_note->setText(QStringLiteral("Downloading the installer. The app will close and relaunch itself."));
    else if (!_error)
        m_note->setText(QStringLiteral("Updating closes the app, installs silently and relaunches it."));
    else
        m_note->setText(*_error);
    m_now->setText(_error ? QStringLiteral("Try again") : QStringLiteral("Update now"));
    m_now->setEnabled(!_downloading);
    m_later->setEnabled(!_downloading);
}

QCoro::Task<> UpdateDialog::_updateNow()
{
    // A second call during a download does nothing, so one dialog runs one installation at a time.
    if (_downloading)
        co_return;
    ScreenGuard shown(this);
    _downloading = true;
    _error.reset();
    redraw();
    // Everything the wait needs is a named local: GCC 12 can destroy a temporary made inside a
    // co_await expression twice (the progress callback once crashed the app that way).
    QPointer<UpdateDialog> self(this);
    // The callback holds a QPointer, not this, because the download can outlive the dialog; the
    // pointer is tested before it is handed to the guard.
    std::function<void(std::optional<double>)> onProgress = [self](std::optional<double> fraction) {
        if (self && ScreenGuard(self.data())) {
            self->_progress = fraction;
            self->redraw();
        }
    };
    // m_info and m_steps are passed as copies, so the installation does not depend on the dialog's
    // members.
    QCoro::Task<std::optional<UpdateFailure>> install =
        downloadAndInstall(m_info, std::move(onProgress), m_steps);
    const std::optional<UpdateFailure> failed = co_await install;
    // The dialog may be destroyed by now, so no member is touched until this test has passed.
    if (!shown) {
        if (failed)
            qCDebug(lcUpdate).noquote() << "zorva update download failed: " + failed->detail;
        co_return; // closed while downloading: the dialog is gone, only the log line stays
    }
    // _downloading stays true, so both buttons remain disabled until the app has ended.
    if (!failed)
        co_return; // the app is ending
    qCDebug(lcUpdate).noquote() << "zorva update download failed: " + failed->detail;
    _downloading = false;
    // A refused signature or an unsafe folder says so: it is not a connection problem.
    _error = failureText(*failed);
    redraw();
}

QCoro::Task<> showUpdateDialog(QWidget *context, UpdateInfo info, InstallSteps steps)
{
    auto *dialog = new UpdateDialog(std::move(info), std::move(steps), context);
    // The dialog's result is dropped: the caller learns that it closed, not how.
    QCoro::Task<int> closed = awaitDialog(dialog, true);
    co_await closed;
}

} // namespace zorva
