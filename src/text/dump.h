#pragma once
// The diagnostic form of a reading: every field under its own name, absent values as null.

#include <nlohmann/json.hpp>

#include "decode/records.h"
#include "text/snapshot.h"

namespace qc {

nlohmann::ordered_json headerJSON(const Header& h);
nlohmann::ordered_json dataJSON(const Data& d);

// The snapshot with its grid as "origin", "pitch", "measured", each row's Meta fields standing
// directly in the row, and absent optionals, records and an empty row list as null.
nlohmann::ordered_json snapshotJSON(const Snapshot& s);

// The JSON text of a value (indented by `indent` spaces, compact when negative). Texts from
// screenshots may hold bytes that are not UTF-8; each such byte is written as U+FFFD instead of
// failing.
std::string writeJSON(const nlohmann::ordered_json& value, int indent = -1);
std::string writeJSON(const nlohmann::json& value, int indent = -1);

}  // namespace qc
