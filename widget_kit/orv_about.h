#pragma once

#include "orvui_export.h"
#include "orv_dialog.h"

#include <QPointer>

class OrvButton;
class OrvVersionTool;

// About box for host programs: application name, build time, the maker's web
// link, the kit's logo and a copyright line, with a close button and an
// optional check-update button that runs the update checker.
class ORVUI_EXPORT OrvAbout : public OrvDialog
{
    Q_OBJECT
public:
    // buildTime as the compiler's __DATE__ __TIME__ ("Jan  5 202412:34:56").
    OrvAbout(const QString& appName, QString buildTime, QWidget* parent = nullptr);
    ~OrvAbout() override;

    void setAppInfo(int appId, int major, int minor, int release);
    void showUpdateBtn();
    void onUpdateBtnClicked();

private:
    int m_appId = 0;
    int m_major = 0;
    int m_minor = 0;
    int m_release = 0;
    OrvButton* m_updateButton = nullptr;
    // Owned here although its parent is this box's parent; the parent may
    // have deleted it first.
    QPointer<OrvVersionTool> m_versionTool;
};
