/*
 * Builds JSON values from decoded records and snapshots, then turns such values into text.
 * snapshotJSON is the outermost builder: it calls dataJSON for a row that holds a record and
 * headerJSON when the snapshot has a header. The builders only read their arguments and return a
 * new value, so they share no state. Keys come out in the order written here, because ordered_json
 * keeps insertion order.
 */
#include "text/dump.h"

namespace qc {

namespace {

using json = nlohmann::ordered_json;

// Both branches are wrapped in json to give the conditional one type. Only absence becomes null:
// an optional holding 0 is written as 0.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

json headerJSON(const Header& h) {
  return json{{"Version", h.Version}, {"RunID", h.RunID},         {"TakenAt", h.TakenAt},
              {"Page", h.Page},       {"Pages", h.Pages},         {"Total", h.Total},
              {"FirstIdx", h.FirstIdx}, {"Source", h.Source},     {"Region", h.Region},
              {"CategoryID", h.CategoryID}, {"Locale", h.Locale}, {"Build", h.Build},
              {"Realm", h.Realm},     {"Search", h.Search}};
}

json dataJSON(const Data& d) {
  // Starts as null, which the first push_back turns into an array. A record without members
  // therefore gives "List": null, not [].
  json list = nullptr;
  for (const Member& m : d.List) {
    // The library reads the braces as an object only because each inner pair starts with a string;
    // one entry of another shape would make the whole an array.
    list.push_back(json{{"ClassID", m.ClassID}, {"SpecID", m.SpecID}, {"Spec", m.Spec}, {"Role", m.Role},
                        {"Leader", m.Leader}});
  }
  return json{{"Index", d.Index},
              {"ID", d.ID},
              {"Members", d.Members},
              {"MaxMembers", d.MaxMembers},
              {"ActivityID", d.ActivityID},
              {"ExtraActivities", d.ExtraActivities},
              {"Flags", d.Flags},
              {"Faction", d.Faction},
              {"ReqIlvl", d.ReqIlvl},
              {"ReqScore", d.ReqScore},
              {"ReqPvp", d.ReqPvp},
              {"ReqHonor", d.ReqHonor},
              {"LeaderScore", d.LeaderScore},
              {"BestRun", d.BestRun},
              {"BestRunTimed", d.BestRunTimed},
              {"LeaderPvp", d.LeaderPvp},
              {"Playstyle", d.Playstyle},
              {"Age", d.Age},
              {"Roles", d.Roles},
              {"BNetFriends", d.BNetFriends},
              {"CharFriends", d.CharFriends},
              {"Guild", d.Guild},
              {"List", list},
              {"GUID", d.GUID},
              {"Leader", d.Leader},
              {"Activity", d.Activity},
              {"PlaystyleLabel", d.PlaystyleLabel},
              {"QuestID", d.QuestID}};
}

json snapshotJSON(const Snapshot& s) {
  // Null until the first row is added, as with the member list in dataJSON.
  json rows = nullptr;
  for (const Row& r : s.Rows) {
    rows.push_back(json{{"Slot", r.Slot},
                        {"Index", opt(r.Index)},
                        {"Title", r.Title},
                        {"Comment", r.Comment},
                        {"Leader", r.Leader},
                        {"Listed", r.Listed},
                        {"ListedSeconds", opt(r.ListedSeconds)},
                        {"Roles", r.Roles},
                        {"ID", opt(r.ID)},
                        {"Members", opt(r.Members)},
                        {"MaxMembers", opt(r.MaxMembers)},
                        {"Activity", r.Activity},
                        {"ActivityID", opt(r.ActivityID)},
                        {"Faction", r.Faction},
                        {"ReqIlvl", opt(r.ReqIlvl)},
                        {"LeaderScore", opt(r.LeaderScore)},
                        {"BestRun", opt(r.BestRun)},
                        {"GUID", r.GUID},
                        {"MetaText", r.MetaText},
                        {"ConfTitle", opt(r.ConfTitle)},
                        {"ConfComm", opt(r.ConfComm)},
                        {"ConfLeader", opt(r.ConfLeader)},
                        {"Data", r.Data ? dataJSON(*r.Data) : json(nullptr)},
                        {"DataStatus", r.DataStatus}});
  }
  // Header, like a row's Data, is tested before it is dereferenced, since the builders take
  // references and cannot express absence themselves.
  return json{{"Version", s.Version},
              {"Supported", s.Supported},
              {"Grid", json{{"origin", s.Grid.Origin}, {"pitch", s.Grid.Pitch}, {"measured", s.Grid.Measured}}},
              {"Page", opt(s.Page)},
              {"Pages", opt(s.Pages)},
              {"TakenAt", s.TakenAt},
              {"TakenAtUnix", s.TakenAtUnix},
              {"Total", opt(s.Total)},
              {"FirstIndex", opt(s.FirstIndex)},
              {"Header", s.Header ? headerJSON(*s.Header) : json(nullptr)},
              {"HeaderStatus", s.HeaderStatus},
              {"Rows", rows}};
}

std::string writeJSON(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Serves the library's default type, whose objects are sorted by key. Keep its dump arguments
// equal to those above, so both kinds of value are written alike.
std::string writeJSON(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qc
