#include "formfont.h"

#include <QFontMetrics>

QFont FormFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

QFont PaneFont()
{
    QFont f(QStringLiteral("Liberation Mono"));
    f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(11);
    return f;
}

QFont FitFont(QFont Font, const QList<TCaptionRoom> &Captions)
{
    for (; Font.pixelSize() > MinFormPixels; Font.setPixelSize(Font.pixelSize() - 1)) {
        const QFontMetrics m(Font);
        bool fits = true;
        for (const TCaptionRoom &c : Captions)
            fits = fits && m.size(Qt::TextShowMnemonic, c.Caption).width() <= c.Room;
        if (fits)
            break;
    }
    return Font;
}
