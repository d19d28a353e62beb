/*
 * Reports the focus to the owner at once, then narrows the selection later through the main queue.
 */
#include "ui/bars/QVInfoBarControlEditField.h"

#include <QPointer>

#include "foundation/Dispatch.h"

QVInfoBarControlEditField::QVInfoBarControlEditField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

void QVInfoBarControlEditField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (didBecome_) didBecome_(this);
    QPointer<QVInfoBarControlEditField> self(this);
    qv::MainQueue& queue = queue_ ? *queue_ : qv::MainQueue::shared();
    queue.asyncAfter(0.1, [self] {
        // Within the delay the field may have been destroyed or left.
        if (!self || !self->hasFocus()) return;
        const int length = self->text().size();
        // "100%" has length 4, so "100" is selected; an empty text gives -1, raised to 0.
        self->setSelection(0, std::max(0, length - 1));
    });
}
