/*
 * Builds a section's heading row: a styled title label, a stretch and an optional control, with
 * the title's colour set through a theme handler that reads the current ink colour.
 */
#include "section_header.h"

#include "app/shell/helpers.h"
#include "app/shell/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>

namespace zorva {

QWidget *_sectionHeader(const QString &title, QWidget *trailing, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 4);
    auto *label = new PlainLabel(title, row);
    label->setObjectName(QStringLiteral("sectionTitle"));
    QFont f = label->font();
    f.setPixelSize(16);
    f.setWeight(QFont::ExtraBold);
    label->setFont(f);
    line->addWidget(label);
    line->addStretch();
    if (trailing) {
        // The row becomes the control's parent, so deleting the heading deletes the control too.
        trailing->setParent(row);
        line->addWidget(trailing);
    }
    onThemeChanged(label,
                   [label] { label->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(label).name())); });
    return row;
}

} // namespace zorva
