/*
 * Builds a check box from two clickable labels in a horizontal layout: an indicator styled by its
 * object name, which shows an icon-font check mark when checked, and a text label made on the
 * first non-empty setText. A click on either label reaches toggleByUser, which flips the stored
 * flag, redraws the mark through setChecked and emits clicked. A call to setChecked alone emits
 * nothing.
 */
#include "orv_check_box.h"

#include "font_awesome.h"
#include "orv_label.h"

#include <QFontMetrics>
#include <QHBoxLayout>

namespace {
// Same 15 px as the indicator's style sheet rule; setText counts it in the box's fixed width.
constexpr int kIndicatorSide = 15;
}

OrvCheckBox::OrvCheckBox(QWidget* parent)
    : OrvCheckBox(QString(), parent)
{
}

OrvCheckBox::OrvCheckBox(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    init(text);
}

OrvCheckBox::~OrvCheckBox() = default;

void OrvCheckBox::init(const QString& text)
{
    // The disabled rule's "color: 1px solid #999;" is no colour, so Qt drops
    // that declaration: a disabled box greys its background and keeps the
    // blue check mark, which still shows the state that cannot be changed.
    setStyleSheet(QStringLiteral(
        "OrvCheckBox #orv_checkbox_indicator { width: 15px; height: 15px; border: 1px solid #a5acb2;"
        " border-radius: 2px; background: #fff; color: #2a86bf; }"
        "OrvCheckBox #orv_checkbox_indicator:hover { border: 1px solid #2a86bf; }"
        "OrvCheckBox #orv_checkbox_indicator:disabled { background: #eee; color: 1px solid #999; }"));

    m_layout = new QHBoxLayout;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(5);

    m_indicator = new OrvLabel;
    m_indicator->setObjectName(QStringLiteral("orv_checkbox_indicator"));
    m_indicator->setCursor(Qt::PointingHandCursor);
    m_indicator->setAlignment(Qt::AlignCenter);
    m_indicator->setFixedSize(kIndicatorSide, kIndicatorSide);
    connect(m_indicator, &OrvLabel::clicked, this, &OrvCheckBox::toggleByUser);
    m_layout->addWidget(m_indicator);
    setLayout(m_layout);

    setText(text);
}

void OrvCheckBox::setText(const QString& text)
{
    // An empty text changes nothing: no label is made, and an existing label keeps its old text.
    if (text.isEmpty())
        return;
    if (!m_textLabel) {
        m_textLabel = new OrvLabel;
        m_textLabel->setCursor(Qt::PointingHandCursor);
        // A click on the text acts as a click on the indicator.
        connect(m_textLabel, &OrvLabel::clicked, this, [this] {
            if (isEnabled())
                emit m_indicator->clicked();
        });
        m_layout->addWidget(m_textLabel);
    }
    m_textLabel->setText(text);
    const int textWidth = QFontMetrics(m_textLabel->font()).horizontalAdvance(text);
    // The width is the text's advance plus the indicator plus the 5 px spacing set in init, e.g.
    // 40 + 15 + 5 = 60 px; it is computed only here, not again when setSpacing is called.
    setFixedWidth(textWidth + m_indicator->width() + 5);
}

QString OrvCheckBox::text() const
{
    return m_textLabel ? m_textLabel->text() : QString();
}

void OrvCheckBox::setSpacing(int spacing)
{
    m_layout->setSpacing(spacing);
}

bool OrvCheckBox::isChecked() const
{
    return m_checked;
}

void OrvCheckBox::setChecked(bool checked)
{
    m_checked = checked;
    if (checked)
        FontAwesome::setLabelIcon(m_indicator, FontAwesome::IconOk);
    else
        m_indicator->setText(QString());
}

void OrvCheckBox::setEnabled(bool enabled)
{
    QWidget::setEnabled(enabled);
    m_indicator->setEnabled(enabled);
    if (m_textLabel)
        m_textLabel->setEnabled(enabled);
}

void OrvCheckBox::toggleByUser()
{
    if (!isEnabled())
        return;
    setChecked(!m_checked);
    // The box takes focus, so a widget focused elsewhere loses it on the click.
    setFocus(Qt::OtherFocusReason);
    // Emitted after the flag has changed, so a handler that calls isChecked sees the new state.
    emit clicked(m_checked);
}
