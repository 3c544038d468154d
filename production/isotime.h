#pragma once
// Local time in ISO 8601 with the zone's offset: 2026-12-16T15:04:05.123+01:00.

#include <chrono>
#include <string>

std::string IsoTime(std::chrono::system_clock::time_point When);
