#include "install_settings.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace courlane {

std::string InstallationPath() {
    QSettings settings(QSettings::SystemScope, QStringLiteral("Courlane"),
                       QStringLiteral("courlane"));
    // Every folder of XDG_CONFIG_DIRS is searched in order (courlane.conf before
    // the maker-wide Courlane.conf), so a session folder placed before /etc/xdg
    // does not hide the installation's file.
    const QVariant value = settings.value(QStringLiteral("Path"));
    // The file's own quoting applies: blanks around an unquoted value are
    // dropped, and unquoted commas make a list. A list is not one text, like a
    // value of another type, and is refused rather than joined again with
    // commas that may not be the original ones; the installation quotes a
    // path that holds a comma.
    if (value.metaType() != QMetaType::fromType<QString>()) {
        return {};
    }
    return value.toString().toUtf8().toStdString();
}

}  // namespace courlane
