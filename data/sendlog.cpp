#include "data/sendlog.h"

namespace kx {

SendlogRecord LOG;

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
