/*
 * Shows one short message over the bottom of its parent and hides it when a timer runs out. A new
 * message reuses the same label and restarts the timer, so messages replace each other and never
 * queue. The parent must not be null: its size sets the position, and its resize events are
 * watched to keep the toast in place.
 */
#include "toast_host.h"

#include "plain_text.h"

#include <QEvent>
#include <QLabel>

namespace zorva {

ToastHost::ToastHost(QWidget *parent) : QWidget(parent), m_label(new PlainLabel(this))
{
    setObjectName(QStringLiteral("toastHost"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setObjectName(QStringLiteral("toast"));
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->hide();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_label->hide();
        hide();
    });
    parent->installEventFilter(this);
    // The host covers only the toast it shows and is hidden in between, so it never takes a click
    // meant for the page under it.
    hide();
}

ToastHost *ToastHost::of(const QWidget *context)
{
    // Climbs from context itself to the top and takes the nearest host, which must be a direct
    // child of the widget looked at.
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *host = w->findChild<ToastHost *>(QStringLiteral("toastHost"), Qt::FindDirectChildrenOnly))
            return host;
    }
    return nullptr;
}

void ToastHost::showToast(const QString &text, const QColor &bg)
{
    m_timer.stop();
    m_label->hide();
    m_label->setText(text);
    m_label->setAccessibleName(text);
    m_label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 6px;"
                                          " padding: 14px 16px; font-size: 14px; }")
                               .arg(bg.name(QColor::HexArgb)));
    // Needs the new text and style first, because both decide the height measured here.
    place();
    raise();
    show();
    m_label->show();
    m_timer.start(kDurationMs);
}

QString ToastHost::currentText() const
{
    return m_label->isVisible() ? m_label->text() : QString();
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ToastHost::place()
{
    const QRect area = parentWidget()->rect();
    // 24 pixels stay free on each side, within 200 to 560: a parent 500 wide gives 452, one 1000
    // wide gives 560.
    const int width = std::min(560, std::max(200, area.width() - 48));
    m_label->setFixedWidth(width);
    m_label->adjustSize();
    m_label->move(0, 0);
    setGeometry((area.width() - width) / 2, area.height() - m_label->height() - 24, width, m_label->height());
}

} // namespace zorva
