/*
 * Writes pieces of dumper relocation listings for the tests and reads such text back through
 * parse_relocation_listing.
 */
#include "listing_text.h"

std::string section_start(const std::string& name) {
  return "RELOCATION RECORDS FOR [" + name + "]:\n" + HEADING;
}

std::string section(const std::string& name, const std::string& records) {
  return section_start(name) + records + "\n\n";
}

ListingResult parse(const std::string& listing) { return parse_relocation_listing(listing); }
