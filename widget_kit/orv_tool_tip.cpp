#include "orv_tool_tip.h"

#include "private/cut_text.h"
#include "wrapped_text.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

namespace {

// A tip has no scroll bar: this many characters, even CJK ones of 16 px,
// take some 27 lines as wide as a 1280 px screen, less than its height.
constexpr int maxTipLength = 2048;

// Width kept free between the text and the screen's edges: the tip's own
// frame and margin, and a little room besides.
constexpr int screenMargin = 40;

int availableWidth(const QPoint& globalPos, const QWidget* widget)
{
    QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() : QWIDGETSIZE_MAX;
}

// The text cut to a tip's length and broken into lines no wider than
// `width` in the tip's font, as rich text that keeps those lines as they
// are: QToolTip wraps rich text only at word boundaries and plain text not
// at all, so a long word would run off the screen. The font is measured on
// `widget`, which shares the tip's screen and so its resolution.
QString wrappedTip(const QString& text, int width, QWidget* widget)
{
    QTextLayout layout(QString(), QToolTip::font(), widget);
    orvui::layoutWrappedText(layout, orvui::cutText(text, maxTipLength), width);
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        QString shown = layout.text().mid(line.textStart(), line.textLength());
        if (shown.endsWith(QChar::LineSeparator))
            shown.chop(1);
        lines << shown;
    }
    // Escaped: a value that looks like markup shows as it stands.
    return QStringLiteral("<p style='white-space:pre'>") + lines.join(QLatin1Char('\n')).toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace

void OrvToolTip::showWholeText(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect)
{
    // An empty text hides the tip, as it does for QToolTip.
    const QString tip =
        text.isEmpty() ? QString() : wrappedTip(text, availableWidth(globalPos, widget) - screenMargin, widget);
    QToolTip::showText(globalPos, tip, widget, rect);
}
