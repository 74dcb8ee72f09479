#pragma once

#include "app/Backend/ConsumeModel.h"

#include <QWidget>

#include <optional>

class QLabel;

// One row of the consumption records: the small logo with what was used (`function`) beside it,
// the date under the logo, the consumed time ("01:01:01") at the right on the date's line, and a
// separator along the bottom. The list makes the rows, sizes them and assigns `setModel`.
//
// Main thread only. Owned by the consumption list.
class ConsumeCellMac : public QWidget {
    Q_OBJECT
public:
    explicit ConsumeCellMac(QWidget* parent = nullptr);

    // Shows `model`'s texts; none leaves the previous texts on screen.
    void setModel(const std::optional<ConsumeModel>& model);
    const std::optional<ConsumeModel>& model() const { return model_; }

    QLabel* iconView() const { return iconView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* desLabel() const { return desLabel_; }
    QLabel* rightLabel() const { return rightLabel_; }
    QWidget* lineView() const { return lineView_; }

    // Seconds as "%02d:%02d:%02d" hours, minutes, seconds; hours have no upper limit.
    static QString timeText(qint64 seconds);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupConstraints();

    QLabel* iconView_;
    QWidget* lineView_;
    QLabel* titleLabel_;
    QLabel* desLabel_;
    QLabel* rightLabel_;
    QString fullDate_;
    std::optional<ConsumeModel> model_;
};
