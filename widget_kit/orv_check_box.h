#pragma once

#include "orvui_export.h"

#include <QWidget>

class QHBoxLayout;
class OrvLabel;

// Check box made of an indicator label (check mark from the icon font) and an
// optional text label; it keeps its own checked flag.
class ORVUI_EXPORT OrvCheckBox : public QWidget
{
    Q_OBJECT
public:
    explicit OrvCheckBox(QWidget* parent = nullptr);
    explicit OrvCheckBox(const QString& text, QWidget* parent = nullptr);
    ~OrvCheckBox() override;

    void init(const QString& text);
    void setText(const QString& text);
    QString text() const;
    void setSpacing(int spacing);

    bool isChecked() const;
    // Shows or removes the check mark; emits nothing.
    void setChecked(bool checked);
    void setEnabled(bool enabled);

signals:
    // A user's click toggled the box; the new state.
    void clicked(bool isChecked);

private:
    ORVUI_NO_EXPORT void toggleByUser();

    QHBoxLayout* m_layout = nullptr;
    OrvLabel* m_indicator = nullptr;
    OrvLabel* m_textLabel = nullptr;
    bool m_checked = false;
};
