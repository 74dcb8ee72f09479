/*
 * Registers the object with QDesktopServices for each scheme and records the URLs it receives.
 */
#include "fakes/ui/DesktopHandlers.h"

#include <QDesktopServices>

DesktopHandlers::DesktopHandlers(const QStringList& schemes) : schemes_(schemes)
{
    // Qt finds the slot by the name "open".
    for (const QString& scheme : schemes_)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

DesktopHandlers::~DesktopHandlers()
{
    for (const QString& scheme : schemes_)
        QDesktopServices::unsetUrlHandler(scheme);
}

void DesktopHandlers::open(const QUrl& url)
{
    opened << url.toString();
}
