#pragma once

#include "orvui_export.h"

#include <QLabel>

class QFontMetrics;

// A one-line label of plain text that never makes its layout wider than a
// few characters: where the text does not fit, it paints what fits with an
// ellipsis ("…") and answers a tool-tip request with the whole text. Only
// the painting is shortened: text() always gives the whole text.
class ORVUI_EXPORT OrvElidedLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(Qt::TextElideMode elideMode READ elideMode WRITE setElideMode)

public:
    explicit OrvElidedLabel(QWidget* parent = nullptr);
    explicit OrvElidedLabel(const QString& text, QWidget* parent = nullptr);

    // Where the text is cut: Qt::ElideRight (the default), ElideLeft or
    // ElideMiddle.
    Qt::TextElideMode elideMode() const { return m_elideMode; }
    void setElideMode(Qt::TextElideMode mode);

    // The text as the label paints it at its present size.
    QString shownText() const;
    bool isElided() const;

    // Measured on the text's first few thousand characters at most, so that
    // a text of megabytes is not laid out whole.
    QSize sizeHint() const override;
    // As narrow as an ellipsis, so that a long text cannot widen the page.
    QSize minimumSizeHint() const override;

    // `text` cut to fit `width` in `metrics`, with "…" where characters were
    // left out; the text itself when it fits. ElideMiddle keeps at least as
    // much of the end as of the start. A surrogate pair stays whole. Qt's own
    // elision is not used: it drops the ellipsis in some fonts.
    static QString elidedText(const QString& text, const QFontMetrics& metrics, int width,
                              Qt::TextElideMode mode);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the text is painted: inside the frame, padding and margin.
    QRect textArea() const;

    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};
