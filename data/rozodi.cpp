#include "data/rozodi.h"

namespace kx {

RozodiRecord KXP;

namespace {

FileDecl rozodiDecl() {
  return FileDecl{
      .label = "ROZODI",
      .fileName = "ROZODI.DAT",
      .prefix = "KXP",
      .fields = {{"PORT", FieldType::Text, 14, KXP.PORT.data()},
                 {"PORTDES", FieldType::Text, 15, KXP.PORTDES.data()},
                 {"PORTORD", FieldType::Real, 8, &KXP.PORTORD}},
      .keys = {{"BY_PORT", {2, 0}, false, false}, {"BY_PORTU", {2}, false, false}},
      .memo = std::nullopt,
  };
}

}  // namespace

DataFile ROZODI(rozodiDecl());

}  // namespace kx
