#pragma once

#include <QLabel>

// A word-wrapped label of plain text that also breaks a word longer than a
// line (a chip ID, a path) where the line ends, instead of running it past
// the label's edge: every character shows. A text longer than maxLength
// characters is cut when it is given, to its first part and "…", since
// laying a text out takes time in proportion to its length: text() returns
// the cut text.
class WrappingLabel : public QLabel
{
    Q_OBJECT
public:
    // The longest text kept, "…" included.
    static constexpr int maxLength = 4096;

    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    // Cuts the text as above. QLabel::setText is not virtual: set the text
    // through this class.
    void setText(const QString& text);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Frame, contents margins and margin around the text.
    QSize extraSize() const;
};
