// SourceTable.h - the source a table set was made from, as the report shows
// it: one row per recorded quantity with its unit, not the record's JSON.
//
// The record's "source" object is read key by key. Quantities whose unit is
// known from their name (direction cosines, degrees, the ABg parameters)
// carry it; lists of files become a table of their own, one row per file;
// anything else is shown as its value. A source recorded as plain text is
// shown as that text.
#pragma once

#include <string>

namespace probe {

// The HTML for the source as recorded (a JSON text or plain text; empty:
// "not recorded").
std::string SourceTable(const std::string& recorded);

}  // namespace probe
