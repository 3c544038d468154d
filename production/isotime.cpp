// Local time in ISO 8601. See isotime.h.

#include "isotime.h"

#include <cstdio>
#include <ctime>

std::string IsoTime(std::chrono::system_clock::time_point When)
{
    const std::time_t T = std::chrono::system_clock::to_time_t(When);
    const long Ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(When.time_since_epoch()).count() % 1000);
    std::tm L{}, G{};
#ifdef _WIN32
    localtime_s(&L, &T);
    gmtime_s(&G, &T);
#else
    localtime_r(&T, &L);
    gmtime_r(&T, &G);
#endif
    // The zone's offset: local minus universal time, over a day boundary too.
    int Days = L.tm_yday - G.tm_yday;
    if (L.tm_year != G.tm_year)
        Days = L.tm_year > G.tm_year ? 1 : -1;
    const long Offset = Days * 86400L + (L.tm_hour - G.tm_hour) * 3600L + (L.tm_min - G.tm_min) * 60L;
    const long Abs = Offset < 0 ? -Offset : Offset;
    char Buf[96];
    std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld", L.tm_year + 1900, L.tm_mon + 1,
                  L.tm_mday, L.tm_hour, L.tm_min, L.tm_sec, Ms < 0 ? 0 : Ms, Offset < 0 ? '-' : '+', Abs / 3600,
                  Abs % 3600 / 60);
    return Buf;
}
