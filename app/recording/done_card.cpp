/*
 * Lays out a white card for a finished recording and keeps it in step with the state it is given.
 * The constructor builds the widgets once; after that setContent shows, hides, enables and
 * relabels them from its arguments, and can be called again whenever the state changes. The card
 * does no work of its own: a click on a button leaves as a signal, and the receiver copies, opens,
 * titles or uploads, then reports back through setContent.
 */
#include "done_card.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/pill_button.h"
#include "app/shell/plain_text.h"
#include "app/shell/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorva {

namespace {
// The card is white on the dark recorder screen, so its colours are fixed, not themed.
const QColor kInk(0x1B, 0x1B, 0x21);
const QColor kMuted(0x5F, 0x5E, 0x68);
} // namespace

DoneCard::DoneCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("doneCard"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the white rounded card would not be drawn.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#doneCard { background: white; border-radius: 16px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto *headingRow = new QHBoxLayout;
    auto *tile = iconLabel(QStringLiteral("check_circle"), accent, 28, this);
    tile->setFixedSize(44, 44);
    // The tile is the icon's backdrop in a faint tint. HexArgb writes the alpha first, here
    // "#22625df5"; plain name() would drop it and give a solid tile.
    tile->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 12px;")
                            .arg(accent.name(), QColor(98, 93, 245, 34).name(QColor::HexArgb)));
    headingRow->addWidget(tile);
    m_heading = new PlainLabel(QStringLiteral("Your instant link is ready"), this);
    m_heading->setObjectName(QStringLiteral("doneHeading"));
    QFont headingFont = m_heading->font();
    headingFont.setPixelSize(18);
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_heading->setStyleSheet(QStringLiteral("color: %1;").arg(kInk.name()));
    headingRow->addWidget(m_heading, 1);
    column->addLayout(headingRow);

    auto *linkBox = m_linkBox = new QWidget(this);
    linkBox->setObjectName(QStringLiteral("linkBox"));
    linkBox->setAttribute(Qt::WA_StyledBackground);
    linkBox->setStyleSheet(QStringLiteral("#linkBox { background: #F1F1F6; border-radius: 10px; }"));
    auto *linkRow = new QHBoxLayout(linkBox);
    linkRow->setContentsMargins(14, 6, 6, 6);
    m_link = new PlainLabel(linkBox);
    m_link->setObjectName(QStringLiteral("shareLink"));
    m_link->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(deepAccent.name()));
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The same 100 is the least width setContent assumes when it shortens the link.
    m_link->setMinimumWidth(100);
    linkRow->addWidget(m_link, 1);
    auto *copy = new QToolButton(linkBox);
    copy->setObjectName(QStringLiteral("copyLinkBtn"));
    copy->setToolTip(QStringLiteral("Copy link"));
    copy->setAccessibleName(QStringLiteral("Copy link"));
    copy->setIcon(materialIcon(QStringLiteral("content_copy"), kInk, 20));
    copy->setCursor(Qt::PointingHandCursor);
    // Signal to signal, with no argument: the receiver has to know the link itself. The other
    // buttons are wired in the same way.
    connect(copy, &QToolButton::clicked, this, &DoneCard::copyRequested);
    linkRow->addWidget(copy);
    column->addWidget(linkBox);

    m_status = new PlainLabel(this);
    m_status->setObjectName(QStringLiteral("uploadStatus"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    m_retry = new PillButton(QStringLiteral("Retry upload"), this);
    m_retry->setObjectName(QStringLiteral("retryUploadBtn"));
    m_retry->setIconName(QStringLiteral("refresh"));
    connect(m_retry, &QPushButton::clicked, this, &DoneCard::retryRequested);
    // Aligned left, the button keeps its own width instead of stretching across the card.
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    // One container for what makes sense only with a link, so setContent can hide it in one call.
    // Its margins are zero and its spacing repeats the card's 14, so the rows line up with the
    // rest of the column.
    m_linkActions = new QWidget(this);
    auto *actions = new QVBoxLayout(m_linkActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(14);
    column->addWidget(m_linkActions);

    auto *aiRow = new QHBoxLayout;
    m_aiTitle = new QToolButton(this);
    m_aiTitle->setObjectName(QStringLiteral("aiTitleBtn"));
    m_aiTitle->setText(QStringLiteral("Auto-title (AI)"));
    m_aiTitle->setAccessibleName(QStringLiteral("Auto-title (AI)"));
    m_aiTitle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_aiTitle->setIcon(materialIcon(QStringLiteral("auto_awesome"), deepAccent, 18));
    m_aiTitle->setCursor(Qt::PointingHandCursor);
    m_aiTitle->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 6px 8px;"
                                            " font-weight: 500; } QToolButton:disabled { color: %2; }")
                                 .arg(deepAccent.name(), kMuted.name()));
    connect(m_aiTitle, &QToolButton::clicked, this, &DoneCard::autoTitleRequested);
    m_aiSpinner = new Spinner(16, 2, accent, this);
    // Hidden explicitly, so it stays hidden when its parent is shown, until setContent is told
    // that titling runs.
    m_aiSpinner->hide();
    aiRow->addWidget(m_aiSpinner);
    aiRow->addWidget(m_aiTitle);
    aiRow->addStretch();
    // Adding the row to this layout moves its widgets under m_linkActions, although they were made
    // with the card as parent. That is why they disappear with the container; the same goes for
    // the two buttons below.
    actions->addLayout(aiRow);

    auto *buttons = new QHBoxLayout;
    auto *browser = new QPushButton(QStringLiteral("Open in browser"), this);
    browser->setObjectName(QStringLiteral("openBrowserBtn"));
    browser->setIcon(materialIcon(QStringLiteral("open_in_new"), deepAccent, 18));
    browser->setCursor(Qt::PointingHandCursor);
    browser->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2;"
                                          " border-radius: 20px; padding: 10px 18px; font-weight: 500; }")
                               .arg(deepAccent.name(), QColor(0x78, 0x76, 0x80).name()));
    connect(browser, &QPushButton::clicked, this, &DoneCard::openInBrowserRequested);
    buttons->addWidget(browser, 1);
    m_openViewer = new PillButton(QStringLiteral("Open viewer"), this);
    m_openViewer->setObjectName(QStringLiteral("openViewerBtn"));
    m_openViewer->setIconName(QStringLiteral("play_arrow"));
    connect(m_openViewer, &QPushButton::clicked, this, &DoneCard::openViewerRequested);
    buttons->addWidget(m_openViewer, 1);
    actions->addLayout(buttons);
}

void DoneCard::setContent(const QString &shareUrl, const QString &status, bool uploadFailed, bool titling,
                          bool viewerEnabled, bool retry)
{
    // An empty link alone decides the heading, the link box and the link actions. The retry button
    // and the failure colour have flags of their own, so a failed upload can be shown without
    // offering a retry.
    const bool linked = !shareUrl.isEmpty();
    m_heading->setText(linked ? QStringLiteral("Your instant link is ready")
                              : QStringLiteral("Your recording is saved"));
    m_linkBox->setVisible(linked);
    m_linkActions->setVisible(linked);
    m_retry->setVisible(retry);
    m_fullLink = shareUrl;
    // Cut to the width the label has at this call. A label not laid out yet may report very
    // little, so at least 100 is assumed: a width of 60 is treated as 100. The whole link stays
    // available as the tooltip and the accessible name.
    m_link->setText(
        m_link->fontMetrics().elidedText(shareUrl, Qt::ElideRight, std::max(100, m_link->width())));
    setPlainToolTip(m_link, shareUrl);
    m_link->setAccessibleName(shareUrl);
    m_status->setText(status);
    // The whole sheet is replaced at each call, so the bold red of a failure goes away once a
    // later call reports none.
    m_status->setStyleSheet(
        uploadFailed ? QStringLiteral("color: %1; font-weight: bold; font-size: 12px;").arg(errorRed.name())
                     : QStringLiteral("color: %1; font-size: 12px;").arg(kMuted.name()));
    // While titling runs the button is disabled, which also keeps a second request from being
    // sent, and the spinner to its left stands in for its icon.
    m_aiTitle->setEnabled(!titling);
    m_aiSpinner->setVisible(titling);
    m_aiTitle->setIcon(titling ? QIcon() : materialIcon(QStringLiteral("auto_awesome"), deepAccent, 18));
    // This affects the viewer button alone; "Open in browser" can be used whenever the link
    // actions are shown.
    m_openViewer->setEnabled(viewerEnabled);
}

} // namespace zorva
