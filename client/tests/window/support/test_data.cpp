/*
 * Builds the JSON document the development back end is started on and writes it to disk. Small
 * builders each make one node, region, game or account, and sampleData() joins them into the
 * top-level object. Regions refer to nodes by id, so an id changed in one place has to be changed
 * in the other. Optional values that are empty are left out as keys instead of being written as
 * empty strings.
 */
#include "test_data.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace testdata {
namespace {

// Any Base64 of 32 bytes will do for a peer that is never contacted.
const QString kServerKey = QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");

// Starts from a copy of `listing`, which carries the fields that differ in shape between nodes
// (name, location, score), and inserts the common ones over it. A key of the same name in
// `listing` would be replaced.
QJsonObject node(const QString& id, const QJsonObject& listing, const QString& egress) {
  QJsonObject n = listing;
  n.insert(QStringLiteral("id"), id);
  n.insert(QStringLiteral("endpoint"), QStringLiteral("127.0.0.1:51820"));
  n.insert(QStringLiteral("server_public_key"), kServerKey);
  if (!egress.isEmpty()) n.insert(QStringLiteral("egress_ip"), egress);
  return n;
}

// An empty `nodes` gives an empty array, not a missing key, so a region without nodes is still
// listed. The allowed range is the same for each region.
QJsonObject region(const QString& id, const QString& name, const QStringList& nodes) {
  return {{QStringLiteral("id"), id},
          {QStringLiteral("name"), name},
          {QStringLiteral("nodes"), QJsonArray::fromStringList(nodes)},
          {QStringLiteral("allowed_ips"), QJsonArray{QStringLiteral("10.0.0.0/8")}}};
}

// `processes` and `rules` are independent: a game may carry either, both or neither, and the
// absent key is itself a case the tests need.
QJsonObject game(const QString& id, const QString& slug, const QString& name,
                 const QJsonArray& regions, const QStringList& processes = {},
                 const QString& rules = QString()) {
  QJsonObject g{{QStringLiteral("id"), id},
                {QStringLiteral("slug"), slug},
                {QStringLiteral("name"), name},
                {QStringLiteral("regions"), regions}};
  if (!processes.isEmpty())
    g.insert(QStringLiteral("game_processes"), QJsonArray::fromStringList(processes));
  if (!rules.isEmpty()) g.insert(QStringLiteral("rules_environment"), rules);
  return g;
}

// The catalogue's optional English title, which only some games carry.
QJsonObject withEnglishName(QJsonObject game, const QString& englishName) {
  game.insert(QStringLiteral("name_en"), englishName);
  return game;
}

// `days` counts from now and may be negative: -3 is a membership that ended three days ago. With
// an empty `kind` the membership key is missing altogether and `days` is ignored.
QJsonObject account(const QString& name, const QJsonObject& hash, const QString& kind = QString(),
                    double days = 0) {
  QJsonObject a{{QStringLiteral("account"), name}, {QStringLiteral("password"), hash}};
  if (!kind.isEmpty()) {
    a.insert(QStringLiteral("membership"), QJsonObject{{QStringLiteral("kind"), kind},
                                                       {QStringLiteral("expires_in_days"), days}});
  }
  return a;
}

}  // namespace

QJsonObject sampleData(const QJsonObject& passwordHash) {
  // The listings are uneven on purpose and should not be tidied: jp-1 has a name of blanks and no
  // score, xx-1 an empty name and a score of 0, sg-3 a fraction, kr-1 a score given as a string,
  // tw-1 a negative one, and bare neither location nor egress address.
  const QJsonArray nodes{
      node(QStringLiteral("hk-2"),
           {{"name", "Hong Kong Node 2"}, {"location", "hk"}, {"score", 38}},
           QStringLiteral("203.0.113.7")),
      node(QStringLiteral("jp-1"), {{"name", "  "}, {"location", "jp"}},
           QStringLiteral("203.0.113.8")),
      node(QStringLiteral("xx-1"), {{"name", ""}, {"location", "xx"}, {"score", 0}},
           QStringLiteral("203.0.113.9")),
      node(QStringLiteral("sg-3"), {{"name", "NODE-3"}, {"location", "sg"}, {"score", 37.5}},
           QStringLiteral("203.0.113.10")),
      node(QStringLiteral("kr-1"),
           {{"name", "Seoul Test Node"}, {"location", "kr"}, {"score", "12"}},
           QStringLiteral("203.0.113.11")),
      node(QStringLiteral("tw-1"),
           {{"name", "taiwan SMART node"}, {"location", "tw"}, {"score", -5}},
           QStringLiteral("203.0.113.12")),
      node(QStringLiteral("bare"), {{"name", "Smart Node"}, {"score", 55}}, QString()),
  };
  // hk-2 serves three games, and r-na is the region id of both gta5-enhanced and apex-legends, so
  // neither id alone tells which game is meant. r-eu has no node and indie-racer no region, which
  // are two different ways of having nothing to offer.
  const QJsonArray games{
      game(QStringLiteral("g-cs2"), QStringLiteral("cs2"), QStringLiteral("Counter-Strike 2"),
           {region(QStringLiteral("r-hk"), QStringLiteral("香港区"),
                   {QStringLiteral("hk-2"), QStringLiteral("jp-1"), QStringLiteral("xx-1"),
                    QStringLiteral("sg-3"), QStringLiteral("kr-1"), QStringLiteral("tw-1")})},
           {QStringLiteral("cs2.exe")}),
      game(QStringLiteral("g-pubg"), QStringLiteral("pubg"), QStringLiteral("PUBG: BATTLEGROUNDS"),
           {region(QStringLiteral("r-as"), QStringLiteral("亚服"), {QStringLiteral("bare")}),
            region(QStringLiteral("r-eu"), QStringLiteral("欧服"), {})},
           {}, QStringLiteral("global-fallback")),
      withEnglishName(
          game(QStringLiteral("g-gta"), QStringLiteral("gta5-enhanced"),
               QStringLiteral("GTA V Enhanced"),
               {region(QStringLiteral("r-na"), QStringLiteral("北美"), {QStringLiteral("hk-2")})}),
          QStringLiteral("Grand Theft Auto V Enhanced")),
      game(QStringLiteral("g-indie"), QStringLiteral("indie-racer"), QStringLiteral("Indie Racer"),
           {}),
      game(QStringLiteral("g-apex"), QStringLiteral("apex-legends"), QStringLiteral("Apex Legends"),
           {region(QStringLiteral("r-na"), QStringLiteral("北美"), {QStringLiteral("hk-2")})}),
  };
  // One hash serves all the accounts, so they share a password and the slow hashing need not be
  // repeated for each.
  const QJsonArray accounts{
      account(kTrialAccount, passwordHash, QStringLiteral("trial"), 10),
      account(kGrantAccount, passwordHash, QStringLiteral("grant"), 30),
      account(kRegularAccount, passwordHash, QStringLiteral("regular"), 100),
      account(kExpiredAccount, passwordHash, QStringLiteral("trial"), -3),
      account(kNoMemberAccount, passwordHash),
  };
  return {
      {QStringLiteral("nodes"), nodes},
      {QStringLiteral("games"), games},
      {QStringLiteral("accounts"), accounts},
      {QStringLiteral("release"),
       QJsonObject{{"channel", "stable"}, {"platform", "windows-x64"}, {"version", "0.5.1"}}},
      {QStringLiteral("address_pool"), QStringLiteral("10.77.0.0/24")},
  };
}

bool writeSampleData(const QString& path, const QJsonObject& passwordHash) {
  // Truncate drops what an earlier run left at the path, so a shorter document has no old tail.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // write() returns -1 on an error, which the comparison turns into false.
  return file.write(QJsonDocument(sampleData(passwordHash)).toJson()) > 0;
}

}  // namespace testdata
