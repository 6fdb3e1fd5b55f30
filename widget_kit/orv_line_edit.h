#pragma once

#include "orvui_export.h"

#include <QLineEdit>

// Line edit in the kit's style.
class ORVUI_EXPORT OrvLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit OrvLineEdit(QWidget* parent = nullptr);
    explicit OrvLineEdit(const QString& text, QWidget* parent = nullptr);

    void init();
};
