#pragma once

#include <QLabel>

// A word-wrapped label of plain text that also breaks a word longer than a
// line (a chip ID, a path) where the line ends, instead of running it past
// the label's edge: every character shows. text() stays the text as given.
class WrappingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Frame, contents margins and margin around the text.
    QSize extraSize() const;
};
