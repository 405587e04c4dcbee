// The search field of the library's header bar: a search icon, the text and, while there is text,
// a clear button. The outline turns accent while the field has focus.
#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

namespace zorva {

class SearchField : public QFrame
{
    Q_OBJECT
public:
    explicit SearchField(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    void setClearVisible(bool visible);

signals:
    void clearRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restyle();

    QLabel *m_icon;
    QLineEdit *m_edit;
    QToolButton *m_clear;
};

} // namespace zorva
