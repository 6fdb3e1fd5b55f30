/*
 * Builds an integer spin box from a QLineEdit and two auto-repeating OrvButtons inside a styled
 * frame. The value lives in m_value and is mirrored as text in the edit. Every change goes through
 * setValue, which refuses values outside m_min..m_max. Button clicks call stepUp or stepDown;
 * finished editing parses the text; Up and Down key presses that reach this widget re-emit the
 * buttons' clicked signals. setRange swaps the validator and resets the value to the new minimum.
 */
#include "orv_spin_box.h"

#include "orv_button.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// The rules select the inner frame through its dynamic class property, which the constructor sets.
const char *const kStyleSheet =
    "OrvSpinBox .orv_spinbox { border: 1px solid #a5acb2; border-radius: 2px; background: #fff; }"
    "OrvSpinBox .orv_spinbox:disabled { background: #eee; }"
    "OrvSpinBox .orv_spinbox QLineEdit { background: transparent; border: none; margin-left: 5px; }"
    "OrvSpinBox .orv_spinbox OrvButton { color: #164796; }"
    "OrvSpinBox .orv_spinbox OrvButton:disabled { color: #999; background: #eee; border: 1px solid #999; }";

} // namespace

OrvSpinBox::OrvSpinBox(QWidget *parent)
    : QWidget(parent)
    , m_lineEdit(new QLineEdit(this))
    , m_upBtn(createBtn(FontAwesome::IconCaretUp))
    , m_downBtn(createBtn(FontAwesome::IconCaretDown))
{
    setStyleSheet(QString::fromLatin1(kStyleSheet));

    auto *frame = new QWidget(this);
    frame->setProperty("class", QStringLiteral("orv_spinbox"));
    frame->setFixedHeight(26);

    auto *buttons = new QWidget(frame);
    auto *buttonLayout = new QVBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(2);
    buttonLayout->addWidget(m_upBtn);
    buttonLayout->addWidget(m_downBtn);

    auto *frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(4);
    frameLayout->addWidget(m_lineEdit);
    frameLayout->addWidget(buttons);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(frame);

    connect(m_upBtn, &QPushButton::clicked, this, &OrvSpinBox::stepUp);
    connect(m_downBtn, &QPushButton::clicked, this, &OrvSpinBox::stepDown);
    // Text that toInt cannot parse gives 0, which setValue refuses unless 0 is within the range;
    // the edit then keeps the typed text.
    connect(m_lineEdit, &QLineEdit::editingFinished, this,
            [this] { setValue(m_lineEdit->text().toInt()); });

    // This sets the value 0, which equals the initial m_value, so nothing is emitted.
    setRange(0, 1);
    // The filter sees only events sent to this widget itself, not those sent to the line edit or
    // the buttons.
    installEventFilter(this);
}

OrvButton *OrvSpinBox::createBtn(FontAwesome::IconIdentity icon)
{
    auto *button = new OrvButton(this);
    button->setFixedWidth(25);
    button->setCursor(Qt::PointingHandCursor);
    FontAwesome::setButtonIcon(button, icon);
    // Holding a button steps 20 times a second after half a second.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(500);
    button->setAutoRepeatInterval(50);
    return button;
}

int OrvSpinBox::getMin() const
{
    return m_min;
}

int OrvSpinBox::getMax() const
{
    return m_max;
}

int OrvSpinBox::getValue() const
{
    return m_value;
}

void OrvSpinBox::setValue(int value)
{
    if (value < m_min || value > m_max)
        return;
    // The signal fires only when the value differs from the stored one, so setting the same value
    // twice emits once.
    if (m_emitChanged && value != m_value)
        emit valueChanged(value);
    m_value = value;
    m_lineEdit->setText(QString::number(value));
}

void OrvSpinBox::setRange(int min, int max)
{
    m_min = min;
    // Example: setRange(5, 2) gives the range 5..5.
    m_max = max < min ? min : max;

    // The spin box owns its validator; the previous one goes with the swap.
    auto *validator = new QIntValidator(m_min, m_max, this);
    m_lineEdit->setValidator(validator);
    // The old validator is deleted only after the edit holds the new one, so the edit never refers
    // to a freed validator.
    delete m_validator;
    m_validator = validator;

    setValue(m_min);
}

void OrvSpinBox::setInterval(int interval)
{
    m_interval = interval;
}

int OrvSpinBox::getInterval() const
{
    return m_interval;
}

void OrvSpinBox::setEditable(bool editable)
{
    m_lineEdit->setEnabled(editable);
}

void OrvSpinBox::setEmitChanged(bool emitChanged)
{
    m_emitChanged = emitChanged;
}

// A fresh QPalette differs from the default only in the Text role, and it replaces any palette set
// on the edit before.
void OrvSpinBox::setTextColor(const QColor &color)
{
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(color, Qt::SolidPattern));
    m_lineEdit->setPalette(palette);
}

// Sums in 64 bits, so a large interval cannot overflow past the bounds.
void OrvSpinBox::stepUp()
{
    const qint64 next = qint64(m_value) + m_interval;
    // Example: value 2147483600 with interval 100 gives 2147483700 in 64 bits; that is at least
    // the maximum, so the maximum is set instead.
    setValue(next >= m_max ? m_max : int(next));
}

void OrvSpinBox::stepDown()
{
    const qint64 next = qint64(m_value) - m_interval;
    setValue(next <= m_min ? m_min : int(next));
}

bool OrvSpinBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up) {
            // Emitting clicked directly runs stepUp or stepDown without showing a press and
            // without auto-repeat, and the key is consumed.
            emit m_upBtn->clicked(false);
            return true;
        }
        if (key == Qt::Key_Down) {
            emit m_downBtn->clicked(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
