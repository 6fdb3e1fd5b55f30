/*
 * Combines a caption, a styled horizontal QSlider, and the value shown both in a read-only label
 * and in an editable OrvLineEdit. These sit in one row, or with twoRows the caption and value go
 * above a row of min label, slider and max label. The QSlider holds the integer. Each change
 * passes through onValueChanged, which formats the value with getValueTxt (digits in m_base, or a
 * real from the value handler) and re-emits valueChanged. Typed text comes back through
 * onEditingFinished, which parses it the same way and sets the slider. setRange, setBase and
 * setValueHandler refresh all the texts through initTextWidgets.
 */
#include "orv_slider.h"

#include "orv_line_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace {

const char *const kSliderStyleSheet =
    "QSlider::groove:horizontal { border: 0px solid #bbb; }"
    "QSlider::sub-page:horizontal { background: #83a6d9; border-radius: 2px;"
    " margin-top: 9px; margin-bottom: 9px; }"
    "QSlider::add-page:horizontal { background: #cdcdcd; border: none; border-radius: 2px;"
    " margin-top: 9px; margin-bottom: 9px; }"
    "QSlider::handle:horizontal { background: #fff; width: 10px; border: 2px solid #83a6d9;"
    " border-radius: 7px; margin-top: 4px; margin-bottom: 4px; }"
    "QSlider::handle:horizontal:hover { background: #83a6d9; width: 10px; border: 2px solid #83a6d9;"
    " border-radius: 7px; margin-top: 3px; margin-bottom: 3px; }";

// The handle is 10 pixels wide plus its 2-pixel ring on each side, 14 in
// all; with its 4-pixel margins above and below it is as high as wide, and
// so round, when the slider is 22 pixels high. The track, 9 pixels in from
// top and bottom, is then 4 pixels thick. Platform styles give a horizontal
// slider less (15 pixels on Linux), which squeezes the handle flat.
constexpr int kSliderHeight = 22;

} // namespace

OrvSlider::OrvSlider(QWidget *parent, bool twoRows)
    : QWidget(parent)
    , m_titleLabel(new QLabel(this))
    , m_slider(getQSlider())
    , m_valueLabel(new QLabel(this))
    , m_valueEdit(new OrvLineEdit(this))
    , m_twoRows(twoRows)
{
    // The edit shows and the label is hidden by default; setEditable swaps the two.
    m_valueLabel->hide();
    m_valueEdit->setAlignment(Qt::AlignCenter);
    m_valueEdit->setFixedWidth(50);
    // The slider from getQSlider has no parent until this line, so this widget now owns and
    // deletes it.
    m_slider->setParent(this);

    // Only the two-row form creates the min and max labels and m_topRow. initTextWidgets checks
    // m_twoRows, and setEditVisable checks m_topRow, before touching them.
    if (twoRows) {
        m_minLabel = new QLabel(this);
        m_maxLabel = new QLabel(this);

        m_topRow = new QWidget(this);
        auto *top = new QHBoxLayout(m_topRow);
        top->setContentsMargins(0, 0, 0, 0);
        top->setSpacing(0);
        top->addWidget(m_titleLabel);
        top->addStretch();
        top->addWidget(m_valueLabel);
        top->addWidget(m_valueEdit);

        auto *bottomRow = new QWidget(this);
        auto *bottom = new QHBoxLayout(bottomRow);
        bottom->setContentsMargins(0, 0, 0, 0);
        bottom->setSpacing(10);
        bottom->addWidget(m_minLabel);
        bottom->addWidget(m_slider, 1);
        bottom->addWidget(m_maxLabel);

        auto *layout = new QVBoxLayout;
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        layout->addWidget(m_topRow);
        layout->addWidget(bottomRow);
        setLayout(layout);
    } else {
        auto *layout = new QHBoxLayout;
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(m_titleLabel);
        layout->addWidget(m_slider);
        layout->addWidget(m_valueLabel);
        layout->addWidget(m_valueEdit);
        setLayout(layout);
    }

    connect(m_slider, &QSlider::valueChanged, this, &OrvSlider::onValueChanged);
    connect(m_valueEdit, &QLineEdit::editingFinished, this, &OrvSlider::onEditingFinished);
    setText(QStringLiteral("OrvSlider"));
    // This runs initTextWidgets, which sets the texts and emits valueChanged once from the
    // constructor, before any outside receiver is connected.
    setRange(0, 10);
}

QSlider *OrvSlider::getQSlider()
{
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setStyleSheet(QString::fromLatin1(kSliderStyleSheet));
    slider->setMinimumHeight(kSliderHeight);
    return slider;
}

void OrvSlider::setValue(int value)
{
    m_slider->setValue(value);
}

int OrvSlider::value() const
{
    return m_slider->value();
}

int OrvSlider::minValue() const
{
    return m_slider->minimum();
}

int OrvSlider::maxValue() const
{
    return m_slider->maximum();
}

void OrvSlider::setSingleStep(int step)
{
    m_slider->setSingleStep(step);
}

int OrvSlider::singleStep() const
{
    return m_slider->singleStep();
}

void OrvSlider::setRange(int min, int max)
{
    // The texts use the bounds read back from the slider rather than the arguments, so any
    // adjustment QSlider makes to the range is what the labels show.
    m_slider->setRange(min, max);
    initTextWidgets(m_slider->minimum(), m_slider->maximum());
}

void OrvSlider::setText(const QString &text)
{
    m_titleLabel->setText(text);
    m_titleLabel->setVisible(!text.isEmpty());
}

QString OrvSlider::text() const
{
    return m_titleLabel->text();
}

void OrvSlider::setEditable(bool editable)
{
    m_valueEdit->setVisible(editable);
    m_valueLabel->setVisible(!editable);
}

// Does nothing in the one-row layout, where m_topRow stays null.
void OrvSlider::setEditVisable(bool visible)
{
    if (m_topRow)
        m_topRow->setVisible(visible);
}

void OrvSlider::setValueTextWidth(int width)
{
    m_valueLabel->setFixedWidth(width);
    m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void OrvSlider::setInputWidth(int width)
{
    m_valueEdit->setFixedWidth(width);
}

void OrvSlider::setBase(int base)
{
    if (base < 2 || base > 36)
        return;
    m_base = base;
    // Example: with base 16, the value 255 shows as 0xFF; with base 2, as 11111111.
    initTextWidgets(m_slider->minimum(), m_slider->maximum());
}

void OrvSlider::setValueHandler(OrvSliderValueHandler *handler)
{
    if (!handler)
        return;
    m_valueHandler = handler;
    // m_handlerSet never goes back to false, so from here on the handler decides both display and
    // parsing, and m_base is no longer used.
    m_handlerSet = true;
    initTextWidgets(m_slider->minimum(), m_slider->maximum());
}

OrvSliderValueHandler *OrvSlider::valueHandler() const
{
    return m_valueHandler;
}

QString OrvSlider::getValueTxt(int value) const
{
    if (m_handlerSet)
        return QString::number(m_valueHandler->toReal(value), 'g', 6);
    // The sign goes in front of the prefix so that the text reads back.
    const QString digits = QString::number(qAbs(qint64(value)), m_base).toUpper();
    // Example: base 16 with value -26 gives the digits 1A and the text -0x1A. Widening to 64 bits
    // before qAbs keeps INT_MIN from overflowing. With a handler, six significant digits are used,
    // so 1234567 shows as 1.23457e+06.
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    return sign + (m_base == 16 ? QStringLiteral("0x") : QString()) + digits;
}

void OrvSlider::initTextWidgets(int min, int max)
{
    // The slot is called directly, so valueChanged is emitted even when the value did not change.
    onValueChanged(m_slider->value());
    if (m_twoRows) {
        m_minLabel->setText(getValueTxt(min));
        m_maxLabel->setText(getValueTxt(max));
    }
}

void OrvSlider::onValueChanged(int value)
{
    const QString text = getValueTxt(value);
    m_valueEdit->setText(text);
    m_valueLabel->setText(text);
    emit valueChanged(value);
}

// Text that does not parse becomes 0 in both branches, and the slider then clamps the result.
// Example: "abc" with range 5..10 sets 5. If the slider's value ends up unchanged, it emits no
// valueChanged, and the edit keeps the typed text.
void OrvSlider::onEditingFinished()
{
    const QString text = m_valueEdit->text().trimmed();
    int value = 0;
    if (m_handlerSet) {
        bool ok = false;
        const double real = text.toDouble(&ok);
        // A failed parse still reaches the handler, as 0.0.
        value = m_valueHandler->toValue(ok ? real : 0.0);
    } else {
        bool ok = false;
        value = text.toInt(&ok, m_base);
        if (!ok)
            value = 0;
    }
    m_slider->setValue(value);
}
