/*
 * Turns frequencies into the window's readout strings. DialNumber writes hertz as kilohertz with
 * three decimals and thousands set apart by a blank, and DialText adds the unit. The other
 * functions add the front end's frequency to an offset when it is known, and otherwise show plain
 * hertz.
 */
#include "ui/dial_readout.h"

#include <cmath>
#include <cstdlib>

namespace vorlix::ui {
namespace {

// The kilohertz of `hz` without the unit.
QString DialNumber(double hz) {
    // Far beyond any dial; what llround cannot hold is shown as it comes.
    if (!(std::fabs(hz) < 1e15)) return QString::number(hz / 1000, 'g', 6);
    // Rounded to whole hertz, then split on the magnitude, with the sign added separately. For
    // -500, size / 1000 is 0 and the sign would be lost; written this way it gives "-0.500". For
    // 7053047, kilo is "7053", the blank goes in at index 1, and the result is "7 053.047".
    const long long whole = std::llround(hz);
    const long long size = std::llabs(whole);
    QString kilo = QString::number(size / 1000);
    for (qsizetype at = kilo.size() - 3; at > 0; at -= 3) kilo.insert(at, QLatin1Char(' '));
    return QStringLiteral("%1%2.%3")
        .arg(whole < 0 ? QStringLiteral("-") : QString())
        .arg(kilo)
        .arg(size % 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

QString DialText(double hz) { return DialNumber(hz) + QStringLiteral(" kHz"); }

QString FrequencyReadout(double offsetHz, std::optional<double> loHz) {
    if (loHz) return DialText(*loHz + offsetHz);
    return QStringLiteral("%1 Hz").arg(offsetHz, 0, 'f', 0);
}

QString CarrierText(int v, Sideband sideband, std::optional<double> loHz) {
    const double carrier = CarrierHz(sideband, v);
    if (loHz) return DialText(*loHz + carrier);
    return QStringLiteral("%1 Hz").arg(carrier, 0, 'f', 1);
}

QString BandHeardText(int v, Sideband sideband, std::optional<double> loHz) {
    const HeardBand band = BandHeard(sideband, v);
    if (loHz)
        return QStringLiteral("%1 to %2").arg(DialNumber(*loHz + band.lowHz), DialText(*loHz + band.highHz));
    return QStringLiteral("%1 to %2 Hz").arg(band.lowHz, 0, 'f', 0).arg(band.highHz, 0, 'f', 0);
}

QString TuningToolTip(int v, Sideband sideband, std::optional<double> loHz) {
    return QStringLiteral("Carrier %1 \u00b7 hears %2")
        .arg(CarrierText(v, sideband, loHz), BandHeardText(v, sideband, loHz));
}

}  // namespace vorlix::ui
