/*
 * Resolves image names to resource files and turns them into icons or pixmaps. Both loaders ask
 * path() first and do the logging themselves, so path() also serves as a silent existence test. In
 * pixmap() an SVG is drawn at the final device size while other artwork is loaded and scaled to
 * it.
 */
#include "platform/ui/Images.h"

#include "platform/log/Log.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace qm {

namespace {
void logMissing(const QString& name)
{
    Log::line(QStringLiteral("图片不存在: %1").arg(name));
}
} // namespace

QString Images::path(const QString& name)
{
    // A slash would lead into another directory, so such a name counts as missing.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    // The order decides: with both files present the SVG wins.
    for (const char* suffix : {".svg", ".png"}) {
        const QString candidate = QStringLiteral(":/images/") + name + QLatin1String(suffix);
        if (QFile::exists(candidate))
            return candidate;
    }
    return {};
}

QIcon Images::icon(const QString& name)
{
    const QString p = path(name);
    if (p.isEmpty()) {
        logMissing(name);
        return {};
    }
    return QIcon(p);
}

QPixmap Images::pixmap(const QString& name, QSize size, qreal ratio)
{
    const QString p = path(name);
    if (p.isEmpty()) {
        logMissing(name);
        return {};
    }
    if (!p.endsWith(QLatin1String(".svg"))) {
        QPixmap image(p);
        if (!size.isEmpty())
            image = image.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio);
        return image;
    }
    QSvgRenderer renderer(p);
    if (!renderer.isValid()) {
        logMissing(name);
        return {};
    }
    if (size.isEmpty())
        size = renderer.defaultSize();
    // For example, 64 x 64 at ratio 2 gives 128 x 128 pixels, which lay out as 64 x 64 once the
    // ratio is set.
    QPixmap image(size * ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace qm
