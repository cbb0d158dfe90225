/*
 * Reads the installation's "Path" value from Qt's system-wide settings for Courlane/courlane. The
 * result is empty when the value is missing or is not a single string.
 */
#include "install_settings.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace courlane {

std::string InstallationPath() {
    QSettings settings(QSettings::SystemScope, QStringLiteral("Courlane"),
                       QStringLiteral("courlane"));
    const QVariant value = settings.value(QStringLiteral("Path"));
    // A list, such as one made by unquoted commas, or a value of any other type is refused rather
    // than converted.
    if (value.metaType() != QMetaType::fromType<QString>()) {
        return {};
    }
    return value.toString().toUtf8().toStdString();
}

}  // namespace courlane
