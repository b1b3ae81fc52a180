#include "data/rozodi.h"

namespace kx {

RozodiRecord KXP;

namespace {

// The names are those of every ROZODI.DAT on disk, and of what kxdevices and SQLite tools write.
Declaration rozodiDecl() {
  return Declaration{
      .label = "ROZODI",
      .fileName = "ROZODI.DAT",
      .prefix = "KXP",
      .fields = {field("PORT", KXP.PORT), field("PORTDES", KXP.PORTDES), field("PORTORD", KXP.PORTORD)},
      .keys = {key("BY_PORT", {"PORTORD", "PORT"}), key("BY_PORTU", {"PORTORD"})},
      .memo = std::nullopt,
  };
}

}  // namespace

DataFile ROZODI(rozodiDecl());

}  // namespace kx
