#include "orv_about.h"

#include "about_build_time.h"
#include "about_settings.h"
#include "orv_button.h"
#include "orv_label.h"
#include "orv_version_tool.h"
#include "update_launch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

OrvAbout::OrvAbout(const QString& appName, QString buildTime, QWidget* parent)
    : OrvDialog(parent, true)
{
    setTitle(QStringLiteral("关于"));

    // QLabel shows this as rich text, so the span's style sets the name's size and weight.
    auto* nameLabel = new QLabel(QStringLiteral("<span style=\"font-size: 16px; font-weight: bold;\">%1</span>")
                                     .arg(appName));
    nameLabel->setObjectName(QStringLiteral("about_name"));
    // An unreadable build time leaves the label reading "Built on " with nothing after it.
    auto* buildLabel = new QLabel(QStringLiteral("Built on ") + orvui::formatBuildTime(std::move(buildTime)));
    buildLabel->setObjectName(QStringLiteral("about_build"));

    auto* linkLabel = new OrvLabel(QString::fromUtf8(AboutSettings::kWebAddress));
    linkLabel->setObjectName(QStringLiteral("about_link"));
    linkLabel->setCursor(Qt::PointingHandCursor);
    linkLabel->setStyleSheet(
        QStringLiteral("OrvLabel {color: #15499a;text-decoration: underline;}OrvLabel:hover {color: blue;}"));
    // The link opens the label's own text, so the shown address and the opened address are always
    // the same.
    connect(linkLabel, &OrvLabel::clicked, this, [linkLabel] { orvui::openWebLink(linkLabel->text()); });

    auto* logoLabel = new QLabel;
    logoLabel->setObjectName(QStringLiteral("about_logo"));
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/image/Orvane.png")));

    auto* copyrightLabel = new QLabel(QString::fromUtf8(AboutSettings::kCopyright));
    copyrightLabel->setObjectName(QStringLiteral("about_copyright"));

    m_updateButton = new OrvButton(QStringLiteral("检查更新"));
    // Hidden by default; only showUpdateBtn reveals it.
    m_updateButton->hide();
    connect(m_updateButton, &QPushButton::clicked, this, &OrvAbout::onUpdateBtnClicked);
    auto* closeButton = new OrvButton(QStringLiteral("关闭"));
    closeButton->setFixedWidth(50);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(nameLabel);
    column->addWidget(buildLabel);
    column->addWidget(linkLabel);

    auto* topRow = new QHBoxLayout;
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(0);
    topRow->addLayout(column);
    topRow->addStretch();
    topRow->addWidget(logoLabel);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(15);
    buttonRow->addStretch();
    buttonRow->addWidget(m_updateButton);
    buttonRow->addWidget(closeButton);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(5);
    layout->addLayout(topRow);
    layout->addWidget(copyrightLabel);
    layout->addLayout(buttonRow);
    setContentLayout(layout);
}

OrvAbout::~OrvAbout()
{
    // data() is null when the tool is already gone, and deleting null does nothing.
    delete m_versionTool.data();
}

void OrvAbout::setAppInfo(int appId, int major, int minor, int release)
{
    m_appId = appId;
    m_major = major;
    m_minor = minor;
    m_release = release;
}

void OrvAbout::showUpdateBtn()
{
    m_updateButton->show();
}

void OrvAbout::onUpdateBtnClicked()
{
    // A tool created earlier keeps its id and version; a later setAppInfo does not reach it.
    if (m_versionTool) {
        m_versionTool->checkLastVersion();
        return;
    }
    // Parented to this box's parent, which may be null.
    m_versionTool = new OrvVersionTool(parentWidget());
    m_versionTool->setAppId(m_appId);
    m_versionTool->setCurVersion(m_major, m_minor, m_release);
    m_versionTool->checkLastVersion();
}
