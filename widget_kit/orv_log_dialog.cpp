/*
 * Log viewer dialog. appendText turns each message into one HTML-escaped, coloured line with its
 * level prefix and scrolls to the end. Colours live in an array indexed by QtMsgType; any type
 * outside it gets black and no prefix. The tool row scrolls to the top or bottom, opens the file
 * given by setLogFilePath, sets the font's pixel size from a combo box, and clears the view.
 */
#include "orv_log_dialog.h"

#include "font_awesome.h"
#include "orv_button.h"
#include "orv_combo_box.h"
#include "orv_widget.h"
#include "private/desktop_launcher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Same 8-character prefixes as the log file, indexed by QtMsgType.
const char* const kLevelPrefixes[] = {"[debug] ", "[warn ] ", "[error] ", "[fatal] ", "[info ] "};
constexpr int kLevelCount = 5;
constexpr int kSmallestFontSize = 12;
constexpr int kLargestFontSize = 30;

bool isKnownLevel(QtMsgType type)
{
    // This guards every index into kLevelPrefixes and m_levelColors, both of which hold five
    // entries.
    return type >= 0 && type < kLevelCount;
}

OrvButton* toolButton(const QString& toolTip, FontAwesome::IconIdentity icon)
{
    auto* button = new OrvButton;
    button->setToolTip(toolTip);
    FontAwesome::setButtonIcon(button, icon);
    return button;
}

} // namespace

OrvLogDialog::OrvLogDialog(QWidget* parent)
    : OrvDialog(parent, true)
{
    setTitle(QStringLiteral("日志"));
    setTitleButtonType(OrvTitleBar::MinMaxAndClose);

    // The colours are indexed in the same QtMsgType order as kLevelPrefixes.
    m_levelColors[QtDebugMsg] = QColor(51, 51, 51);
    m_levelColors[QtWarningMsg] = QColor(175, 168, 46);
    m_levelColors[QtCriticalMsg] = QColor(Qt::red);
    m_levelColors[QtFatalMsg] = QColor(255, 127, 39);
    m_levelColors[QtInfoMsg] = QColor(Qt::blue);

    m_textView = new QTextEdit;
    m_textView->setStyleSheet(OrvWidget::scrollBarStyleSheet() + QStringLiteral(" QTextEdit {border: 1px solid #ccc;}"));
    m_textView->setReadOnly(true);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_textView);
    layout->addWidget(createToolRow());
    setContentLayout(layout);
}

QWidget* OrvLogDialog::createToolRow()
{
    OrvButton* topButton = toolButton(QStringLiteral("滚动至顶部"), FontAwesome::IconArrowUp);
    OrvButton* bottomButton = toolButton(QStringLiteral("滚动至底部"), FontAwesome::IconArrowDown);
    OrvButton* openButton = toolButton(QStringLiteral("打开日志文件"), FontAwesome::IconFileText);
    connect(topButton, &QPushButton::clicked, this, [this] { m_textView->moveCursor(QTextCursor::Start); });
    connect(bottomButton, &QPushButton::clicked, this, [this] { m_textView->moveCursor(QTextCursor::End); });
    connect(openButton, &QPushButton::clicked, this, &OrvLogDialog::openLogFile);

    m_fontSizeBox = new OrvComboBox;
    // The box holds 19 items, sizes 12 to 30, each with its size as item data for applyFontSize.
    for (int size = kSmallestFontSize; size <= kLargestFontSize; ++size)
        m_fontSizeBox->addItem(QString::number(size), size);
    // When the font size is set in points, pixelSize() is -1 and no item matches; the box then
    // stays on its first item, 12, and the font is left unchanged.
    const int initial = m_fontSizeBox->findText(QString::number(m_textView->font().pixelSize()));
    if (initial >= 0)
        m_fontSizeBox->setCurrentIndex(initial);
    // Connected only now, so choosing the initial item leaves the font alone.
    connect(m_fontSizeBox, &OrvComboBox::indexChanged, this,
            [this](int, int index) { applyFontSize(index); });

    auto* clearButton = new OrvButton(QStringLiteral("清空"));
    connect(clearButton, &QPushButton::clicked, m_textView, &QTextEdit::clear);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(5);
    rowLayout->addWidget(topButton);
    rowLayout->addWidget(bottomButton);
    rowLayout->addSpacing(10);
    rowLayout->addWidget(openButton);
    rowLayout->addSpacing(10);
    rowLayout->addWidget(new QLabel(QStringLiteral("字体大小")));
    rowLayout->addWidget(m_fontSizeBox);
    rowLayout->addStretch();
    rowLayout->addWidget(clearButton);
    return row;
}

void OrvLogDialog::appendText(QtMsgType type, const QString& text)
{
    const bool known = isKnownLevel(type);
    // For example, QtWarningMsg with "disk full" gives a span coloured #afa82e that contains
    // "[warn ] disk full".
    const QString prefix = known ? QString::fromLatin1(kLevelPrefixes[type]) : QString();
    const QString colorName = known ? m_levelColors[type].name() : QColor(Qt::black).name();

    // The text is data (paths, ID names, HTTP bodies): never let it be markup.
    QString line = QStringLiteral("<span style=\"color: ") + colorName + QStringLiteral("\">") + prefix
                   + text.toHtmlEscaped() + QStringLiteral("</span>");
    const QString lineBreak = QStringLiteral("<br/></br>");
    // A text that starts with a newline gets one break in front and keeps its newlines as they
    // are. Any other text has each newline replaced by the break.
    if (text.startsWith(QLatin1Char('\n')))
        line.prepend(lineBreak);
    else
        line.replace(QLatin1Char('\n'), lineBreak);

    m_textView->append(line);
    // Moving the cursor to the end keeps the newest line in view.
    m_textView->moveCursor(QTextCursor::End);
}

void OrvLogDialog::setTextColor(QtMsgType type, QColor color)
{
    // Types outside the known levels are ignored.
    if (isKnownLevel(type))
        m_levelColors[type] = color;
}

void OrvLogDialog::setLogFilePath(const QString& path)
{
    m_logFilePath = path;
}

void OrvLogDialog::openLogFile()
{
    orvui::DesktopLauncher::instance().openTextFile(m_logFilePath);
}

void OrvLogDialog::applyFontSize(int index)
{
    QFont font = m_textView->font();
    // The pixel size comes from the item data, not from the item's text.
    font.setPixelSize(m_fontSizeBox->itemData(index).toInt());
    m_textView->setFont(font);
}
