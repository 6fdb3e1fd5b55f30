#pragma once

#include "orvui_export.h"
#include "orv_dialog.h"

#include <QColor>

class QTextEdit;
class OrvComboBox;

// Live log view: one coloured line per message with the log file's level
// prefixes, and tools to scroll, open the log file, pick the font size and
// clear the view.
class ORVUI_EXPORT OrvLogDialog : public OrvDialog
{
    Q_OBJECT
public:
    explicit OrvLogDialog(QWidget* parent = nullptr);

    void appendText(QtMsgType type, const QString& text);
    void setTextColor(QtMsgType type, QColor color);
    void setLogFilePath(const QString& path);

private:
    ORVUI_NO_EXPORT QWidget* createToolRow();
    ORVUI_NO_EXPORT void openLogFile();
    ORVUI_NO_EXPORT void applyFontSize(int index);

    QTextEdit* m_textView = nullptr;
    QColor m_levelColors[5];
    OrvComboBox* m_fontSizeBox = nullptr;
    QString m_logFilePath;
};
