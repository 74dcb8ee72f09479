#include "app/Page/History/RenamePrompt.h"

#include "app/Tools/ShownText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A title wider than this wraps; below it the prompt is as wide as the title needs.
constexpr int kMaxTitleWidth = 420;

} // namespace

RenamePrompt::RenamePrompt(const QString& currentName, QWidget* parent)
    : QDialog(parent)
    , message_(new QLabel(ShownText::of(currentName), this))
    , informative_(new QLabel(QStringLiteral("请输入新的文本"), this))
    , field_(new QLineEdit(this))
    , ok_(new QPushButton(QStringLiteral("确定"), this))
    , cancel_(new QPushButton(QStringLiteral("取消"), this))
{
    setModal(true);

    message_->setTextFormat(Qt::PlainText);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    // The name is shown whole (a very long one cut as the records table cuts it): as wide as it
    // needs up to a limit, wrapped (anywhere, for names without spaces) beyond it.
    const int titleWidth = message_->fontMetrics().horizontalAdvance(message_->text()) + 2;
    if (titleWidth > kMaxTitleWidth) {
        message_->setWordWrap(true);
        message_->setFixedWidth(kMaxTitleWidth);
    }
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    informative_->setTextFormat(Qt::PlainText);

    field_->setMinimumSize(200, 24);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize); // exactly what the title and field need
    layout->addWidget(message_);
    layout->addWidget(informative_);
    layout->addWidget(field_);
    layout->addLayout(buttons);
    field_->setFocus();
}

QString RenamePrompt::typedName() const
{
    return field_->text();
}
