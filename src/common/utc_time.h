#pragma once
// UTC times in ISO 8601 with the offset written as "+00:00".
#include <chrono>
#include <string>

namespace pixmerel::utc {

using Clock = std::chrono::system_clock;

// "2026-04-17T09:30:05+00:00"
std::string iso_seconds(Clock::time_point t);
// "2026-04-17T09:30:05.123456+00:00"
std::string iso_micro(Clock::time_point t);

std::string now_iso_seconds();
std::string now_iso_micro();

}  // namespace pixmerel::utc
