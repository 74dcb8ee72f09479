#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace qm {

// The application's images by name: the artwork at ":/images/<name>.svg" (or ".png") in the
// application's resources. An unknown name gives an empty image and one log line per lookup.
// Stateless; main thread (pixmaps need the GUI thread).
class Images {
public:
    // The resource path of `name`, or an empty text when there is no such image (not logged).
    static QString path(const QString& name);
    static bool exists(const QString& name) { return !path(name).isEmpty(); }

    // A scalable icon of the image.
    static QIcon icon(const QString& name);
    // The image drawn at `size` (logical pixels) for a device pixel ratio of `ratio`; the
    // artwork's own size when `size` is empty.
    static QPixmap pixmap(const QString& name, QSize size = {}, qreal ratio = 1.0);
};

} // namespace qm
