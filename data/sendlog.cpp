#include "data/sendlog.h"

#include <algorithm>
#include <cmath>

namespace kx {

SendlogRecord LOG;

LogTime logTime(double seconds, std::int64_t offset) {
  const auto whole = std::int64_t(std::floor(seconds));
  const int ms = std::clamp(int((seconds - double(whole)) * 1000), 0, 999);
  std::int64_t t = whole + offset, days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // The civil date of a day count from 1970-01-01, in the proleptic Gregorian calendar, by eras of
  // 400 years that start on a 1 March.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097, doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int day = int(doy - (153 * mp + 2) / 5 + 1), month = int(mp < 10 ? mp + 3 : mp - 9);
  const int year = int(yoe + era * 400 + (month <= 2));
  return {year, month, day, int(secs / 3600), int(secs / 60 % 60), int(secs % 60), ms};
}

// The column, key and table names are those of every SENDLOG.DAT and of kxshell.sendlog: do not
// change them.
Declaration sendlogDeclaration(SendlogRecord& r) {
  return Declaration{
      .label = "SENDLOG",
      .fileName = "SENDLOG.DAT",
      .prefix = "LOG",
      .fields = {field("NEWEST", r.NEWEST), stamped("STARTED", r.STARTED, Stamp::OnAdd),
                 stamped("ENDED", r.ENDED, Stamp::OnChange), field("WHO", r.WHO), field("HOST", r.HOST),
                 field("TERMINAL", r.TERMINAL), field("VIA", r.VIA), field("REPORT", r.REPORT), field("DESCR", r.DESCR),
                 field("RPTIN", r.RPTIN), field("PORT", r.PORT), field("PORTDES", r.PORTDES),
                 field("REPORT_ARG", r.REPORT_ARG), field("DATA_ARG", r.DATA_ARG), field("DEVICE_ARG", r.DEVICE_ARG),
                 field("ENDING", r.ENDING), field("CODE", r.CODE), field("WHY", r.WHY)},
      // The log gives NEWEST in the add's own transaction, so two KX Shells that send at once
      // get two places in the order. Names and descriptions sort without regard to case, as
      // descriptions do in REPORTS.
      .keys = {key("NEWEST_KEY", {"NEWEST"}).numberedDown(kNewestLowest, kNewestHighest),
               key("BY_REPORT", {"DESCR", "NEWEST"}).noCase(), key("BY_WHO", {"WHO", "NEWEST"}).noCase(),
               key("BY_WHO_REPORT", {"WHO", "DESCR", "NEWEST"}).noCase()},
      .memo = std::nullopt,
  };
}

DataFile SENDLOG(sendlogDeclaration(LOG));

}  // namespace kx
