// The real filter-service program, started as a child on a loopback port with a test accounts
// file, asked over HTTP the way the client asks it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "control/service/data_file_scrambler.h"
#include "platform/md5.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using control::DataFileScrambler;
using testing::HasSubstr;
using testing::Not;
using testing_support::MachineTest;

// The category bits give Adult 1, Games 4, News 8 and Top bit 31, so expected masks are sums, such
// as News plus Games = 12. The rule key "SR5=alt.games&more" holds an '&' that the service must
// keep, and group "other" has no "secret", which the challenge case relies on.
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 2, "name": "Games"}, {"bit": 3, "name": "News"},
                 {"bit": 31, "name": "Top"}],
  "default_mask": 0,
  "default_cache": 2,
  "sites": [
    {"prefix": "http://news.example.test/", "categories": ["News"]},
    {"prefix": "http://news.example.test/games/", "categories": ["News", "Games"], "cache": 2},
    {"prefix": "http://top.example.test/", "categories": ["Top", "Adult"]}
  ],
  "rule_keys": [
    {"key": "CR7=10.1.2.3:6667", "categories": ["Games"], "cache": 1},
    {"key": "SR5=alt.games&more", "categories": ["Games", "News"], "cache": 2}
  ],
  "groups": [
    {"name": "fam", "GPW": "parents", "secret": "s3cret", "OVERRIDE": 12,
     "users": [
       {"name": "kim", "UPW": "kim1", "MASK": -1, "PASS": "SID=k1",
        "CRULE": ["7:3:10.0.0.0/8:6667:*:Chat: servers", "8:0:1.2.3.4:*:*:"],
        "SRULE": ["5:/:GROUP (\\S+\\s):News"]},
       {"name": "alex", "UPW": "alex1"}
     ]},
    {"name": "other", "GPW": "x", "users": []}
  ]
})";

// Reads a whole file. A file not yet created gives an empty string, which SetUp's polling treats
// as no output yet.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates or truncates the file and writes the text unchanged.
void WriteFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The MD5 the client sends for a data file holding `hex`: that of the stored file.
std::string ClientChecksum(const std::filesystem::path& folder, const std::string& hex) {
  // The checksum is computed over the hex as written to a file, not over the string in memory.
  WriteFile(folder / "copy.hsh", hex);
  return platform::FileMd5(folder / "copy.hsh");
}

// The value of `key` on its own answer line ("KEY=value\n"), or nullopt.
std::optional<std::string> AnswerValue(const std::string& body, const std::string& key) {
  std::istringstream lines(body);
  // The first line starting with the key wins. The key includes its '=', so "USERDATA=" never
  // matches a "USERCKSUM=" line.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return std::nullopt;
}

class FilterService : public MachineTest {
 protected:
  void SetUp() override {
    WriteFile(root() / "accounts.json", kAccounts);
    service_ = testing_support::SpawnProgram("filter-service",
                                             {"--accounts", (root() / "accounts.json").string(), "--listen",
                                              "127.0.0.1:0", "--log", LogFile().string()},
                                             OutputFile().string());
    std::string first_line;
    // WaitUntil polls until the output holds a whole first line, so a partly written line is never
    // parsed; if no line comes, the test stops here.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      std::string output = ReadFile(OutputFile());
      if (output.find('\n') == std::string::npos) return false;
      first_line = output.substr(0, output.find('\n'));
      return true;
    })) << "no output from filter-service";
    ASSERT_THAT(first_line, testing::MatchesRegex("listening on 127\\.0\\.0\\.1:[0-9]+"));
    port_ = std::stoi(first_line.substr(first_line.rfind(':') + 1));
  }

  std::filesystem::path OutputFile() const { return root() / "service.out"; }
  std::filesystem::path LogFile() const { return root() / "requests.log"; }

  // GET of a target sent byte for byte as given (no escaping), as the client sends it.
  std::string Get(const std::string& target) {
    httplib::Client client("127.0.0.1", port_);
    // Without escaping, '+', "%41", '{' and '}' in the targets reach the service exactly as
    // written, the way the client sends them.
    client.set_url_encode(false);
    auto response = client.Get(target.c_str());
    // A failed connection records a failure and returns an empty body, which the caller's own
    // comparison then also reports.
    if (!response) {
      ADD_FAILURE() << "no answer for " << target;
      return "";
    }
    // Refusals are answered with status 200 too; the outcome appears only in the body's RESPONSE
    // line.
    EXPECT_EQ(response->status, 200) << target;
    return response->body;
  }

  nlohmann::json Recorded(const std::string& path) { return nlohmann::json::parse(Get(path)); }

  // One query and the exact answer expected for it.
  struct Exchange {
    std::string query;
    std::string answer;
  };
  void ExpectAnswers(const std::string& endpoint, const std::vector<Exchange>& exchanges) {
    // The endpoint ends in '?', so each query is appended unchanged and compared with the whole
    // answer.
    for (const auto& e : exchanges) EXPECT_EQ(Get(endpoint + e.query), e.answer) << e.query;
  }

  testing_support::Child service_;
  int port_ = 0;
};

// "news.example.test/world/" matches only the News prefix: 8, with cache 1 because that site sets
// none, and no SID is needed. An unknown site gets default_mask 0 and default_cache 2. "SR7=" with
// the CR7 key's value is a different key, so it gets the defaults. An unknown or missing GN gives
// 99.
TEST_F(FilterService, AnswersCategoryBitsAndCacheHintsOfSitesAndRuleKeys) {
  const std::vector<Exchange> cases = {
      {"GN=fam&UN=kim&SID=k1&URL=http://news.example.test/world/", "RESPONSE=1\nMASK=8\nCACHE=1\n"},
      // The longest prefix decides; the address keeps its own "?", "=" and "+" (the client's "&").
      {"GN=fam&UN=kim&SID=k1&URL=http://news.example.test/games/x.asp?a=1+b=%41?",
       "RESPONSE=1\nMASK=12\nCACHE=2\n"},
      {"GN=fam&UN=kim&URL=http://top.example.test/", "RESPONSE=1\nMASK=-2147483647\nCACHE=1\n"},
      {"GN=fam&UN=kim&SID=k1&URL=http://unknown.example.test/", "RESPONSE=1\nMASK=0\nCACHE=2\n"},
      {"GN=fam&UN=kim&CR7=10.1.2.3:6667", "RESPONSE=1\nMASK=4\nCACHE=1\n"},
      {"GN=fam&UN=kim&SR5=alt.games&more", "RESPONSE=1\nMASK=12\nCACHE=2\n"},
      {"GN=fam&UN=kim&SR7=10.1.2.3:6667", "RESPONSE=1\nMASK=0\nCACHE=2\n"},
      {"GN=nobody&UN=kim&URL=http://news.example.test/", "RESPONSE=99\n"},
      {"&UN=kim&URL=http://news.example.test/", "RESPONSE=99\n"},
  };
  ExpectAnswers("/v700.php?", cases);
}

// A checksum of "0" draws the whole file as uppercase hex; it unscrambles to lines joined by
// "\r\n", with none after the last. The checksum of that same hex, as stored by the client, draws
// a bare "RESPONSE=1\n". Any other checksum draws the whole file again.
TEST_F(FilterService, SendsDataFilesOnlyWhenTheClientsChecksumIsStale) {
  const struct {
    std::string checksum_key;
    std::string data_key;
    std::string user;
    std::string plain;
  } files[] = {
      {"GROUPCKSUM=", "GROUPDATA=", "", "GPW=parents\r\nUSERS=kim,alex\r\nOVERRIDE=12"},
      {"USERCKSUM=", "USERDATA=", "kim",
       "UPW=kim1\r\nMASK=-1\r\nPASS=SID=k1\r\nCRULE=7:3:10.0.0.0/8:6667:*:Chat: servers\r\n"
       "CRULE=8:0:1.2.3.4:*:*:\r\nSRULE=5:/:GROUP (\\S+\\s):News"},
      {"USERCKSUM=", "USERDATA=", "alex", "UPW=alex1"},  // absent fields get no line
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.data_key + f.user);
    auto query = [&](const std::string& checksum) {
      // For the group file f.user is empty, so it is asked for with an empty UN.
      return Get("/v700.php?GN=fam&UN=" + f.user + "&" + f.checksum_key + checksum + "&AUTH=1&GUID={G}");
    };
    std::string full = query("0");
    EXPECT_THAT(full, testing::StartsWith("RESPONSE=1\n"));
    auto hex = AnswerValue(full, f.data_key);
    ASSERT_TRUE(hex.has_value()) << full;
    EXPECT_THAT(*hex, testing::MatchesRegex("[0-9A-F]+"));
    EXPECT_EQ(DataFileScrambler::UnscrambleFromText(*hex), f.plain);

    std::string current = ClientChecksum(root(), *hex);
    EXPECT_EQ(query(current), "RESPONSE=1\n");
    EXPECT_EQ(query("d41d8cd98f00b204e9800998ecf8427e"), full);  // a stale copy gets the whole file again
  }
}

// Group names compare exactly, so "FAM" is an unknown group (99). An unknown or empty user name
// gives 101 for a user file.
TEST_F(FilterService, RefusesUnknownGroupsAndProfiles) {
  const std::vector<Exchange> cases = {
      {"GN=nobody&UN=&GROUPCKSUM=0&AUTH=1&GUID={G}", "RESPONSE=99\n"},
      {"GN=nobody&UN=kim&USERCKSUM=0&AUTH=1&GUID={G}", "RESPONSE=99\n"},
      {"GN=FAM&UN=kim&USERCKSUM=0&AUTH=1&GUID={G}", "RESPONSE=99\n"},
      {"GN=fam&UN=zed&USERCKSUM=0&AUTH=1&GUID={G}", "RESPONSE=101\n"},
      {"GN=fam&UN=&USERCKSUM=0&AUTH=1&GUID={G}", "RESPONSE=101\n"},
  };
  ExpectAnswers("/v700.php?", cases);
  // The group file does not depend on who asks: the login page loads it before anyone is chosen.
  EXPECT_THAT(Get("/v700.php?GN=fam&UN=zed&GROUPCKSUM=0&AUTH=1&GUID={G}"), HasSubstr("GROUPDATA="));
}

// -2147483644 is bit 31 plus 4: Top and Games, listed lowest bit first. 13 is 1+4+8: Adult, Games
// and News. Bit 1 has no name and gets "Category 1". Mask 0 gives an empty body, and the SID does
// not change the answer.
TEST_F(FilterService, ListsCategoryNamesOnePerLine) {
  EXPECT_EQ(Get("/v7/master/cats.asp?MASK=-2147483644&SID=k1"), "Games\nTop\n");
  EXPECT_EQ(Get("/v7/master/cats.asp?MASK=13"), "Adult\nGames\nNews\n");
  EXPECT_EQ(Get("/v7/master/cats.asp?MASK=2"), "Category 1\n");
  EXPECT_EQ(Get("/v7/master/cats.asp?MASK=0"), "");
}

// The address after URL= keeps its "&z=2", and the pieces not read as GN, UN or URL become the
// record's fragment, here "SID=k1". A review for an unknown group is refused with 99 but still
// recorded, and the bare endpoint answers with an HTML page.
TEST_F(FilterService, RecordsSiteReviews) {
  EXPECT_EQ(Get("/v7/master/sitereview.asp?GN=fam&UN=kim&SID=k1&URL=http://a.test/x?y=1&z=2"),
            "RESPONSE=1\n");
  EXPECT_EQ(Get("/v7/master/sitereview.asp?GN=gone&UN=kim&URL=http://b.test/"), "RESPONSE=99\n");
  EXPECT_THAT(Get("/v7/master/sitereview.asp"), HasSubstr("<html>"));

  nlohmann::json expected = nlohmann::json::parse(R"([
    {"kind": "review", "group": "fam", "user": "kim", "fragment": "SID=k1",
     "url": "http://a.test/x?y=1&z=2", "response": 1},
    {"kind": "review", "group": "gone", "user": "kim", "fragment": "", "url": "http://b.test/", "response": 99}
  ])");
  EXPECT_EQ(Recorded("/_stand-in/reviews"), expected);

  std::istringstream log(ReadFile(LogFile()));
  nlohmann::json logged = nlohmann::json::array();
  for (std::string line; std::getline(log, line);) logged.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(logged, expected);
}

// GPW must be sent scrambled, so the plain "parents" counts as a wrong password. CODE=0 keeps the
// account and filtering goes on; CODE=1 cancels it and returns a numeric confirmation. Other
// codes, or no query at all, give "RESPONSE=0".
TEST_F(FilterService, AccountEndpointKeepsOrCancelsWithTheEncipheredPassword) {
  const std::string gpw = DataFileScrambler::ScrambleToText("parents");
  const std::string wrong = DataFileScrambler::ScrambleToText("parent");
  // The client's reachability probe and malformed requests.
  EXPECT_EQ(Get("/v7/corvane/cancel.asp"), "RESPONSE=0\n");
  EXPECT_EQ(Get("/v7/corvane/cancel.asp?GN=fam&GPW=" + gpw + "&CODE=2"), "RESPONSE=0\n");
  // The client counts any line containing "RESPONSE=1" as done: refusals must not contain it.
  EXPECT_THAT(Get("/v7/corvane/cancel.asp?GN=fam&GPW=" + wrong + "&CODE=1"), Not(HasSubstr("RESPONSE=1")));
  EXPECT_THAT(Get("/v7/corvane/cancel.asp?GN=fam&GPW=parents&CODE=1"), Not(HasSubstr("RESPONSE=1")));
  EXPECT_THAT(Get("/v7/corvane/cancel.asp?GN=nobody&GPW=" + gpw + "&CODE=0"), Not(HasSubstr("RESPONSE=1")));

  EXPECT_EQ(Get("/v7/corvane/cancel.asp?GN=fam&GPW=" + gpw + "&CODE=0"), "RESPONSE=1\n");
  EXPECT_EQ(Get("/v700.php?GN=fam&UN=kim&URL=http://news.example.test/"), "RESPONSE=1\nMASK=8\nCACHE=1\n");

  std::string cancelled = Get("/v7/corvane/cancel.asp?GN=fam&GPW=" + gpw + "&CODE=1");
  EXPECT_THAT(cancelled, testing::MatchesRegex("RESPONSE=1\nCONFIRM=[0-9]+\n"));
  auto confirmation = AnswerValue(cancelled, "CONFIRM=");
  // A cancelled account is an account error from then on.
  EXPECT_EQ(Get("/v700.php?GN=fam&UN=kim&URL=http://news.example.test/"), "RESPONSE=99\n");
  EXPECT_THAT(Get("/v7/corvane/cancel.asp?GN=fam&GPW=" + gpw + "&CODE=1"), Not(HasSubstr("RESPONSE=1")));
  EXPECT_EQ(Get("/v7/master/sitereview.asp?GN=fam&UN=kim&URL=http://a.test/"), "RESPONSE=99\n");

  nlohmann::json outcomes = nlohmann::json::array();
  // By the expected list, the probe and the CODE=2 request leave no record. value_or("?") makes
  // the comparison fail if the answer had no CONFIRM line.
  for (const auto& record : Recorded("/_stand-in/account-requests")) {
    outcomes.push_back({record.at("code"), record.at("outcome"), record.value("confirmation", "")});
  }
  EXPECT_EQ(outcomes, nlohmann::json::parse(R"([[1, "wrong password", ""], [1, "wrong password", ""],
      [0, "unknown group", ""], [0, "kept", ""], [1, "cancelled", ")" +
                                            confirmation.value_or("?") + R"("], [1, "unknown group", ""]])"));

  // Passwords appear neither in the request log nor in the service's own output.
  std::string everything = ReadFile(LogFile()) + ReadFile(OutputFile());
  // Neither the scrambled nor the plain passwords appear, because the output line for a request
  // shows GPW as "***".
  EXPECT_THAT(everything, Not(HasSubstr(gpw)));
  EXPECT_THAT(everything, Not(HasSubstr(wrong)));
  EXPECT_THAT(everything, Not(HasSubstr("GPW=parents")));
  EXPECT_THAT(ReadFile(OutputFile()), HasSubstr("GET /v7/corvane/cancel.asp?GN=fam&GPW=***&CODE=1 200"));
}

// The command-line mode prints the eight-digit code for group fam and the challenge, and the
// service must accept that code for the same challenge. wrong is the code rotated left by one
// digit, so "12345678" gives "23456781".
TEST_F(FilterService, ChallengeCodesFromTheCommandLineAreConfirmedByTheService) {
  auto printed = testing_support::RunProgram(
      "filter-service",
      {"--accounts", (root() / "accounts.json").string(), "--challenge-code", "fam", "4711-0815"});
  ASSERT_EQ(printed.exit_code, 0) << printed.output;
  ASSERT_THAT(printed.output, testing::MatchesRegex("[0-9]{8}\n"));
  std::string code = printed.output.substr(0, 8);
  std::string wrong =
      code.substr(1) + code.substr(0, 1) == code ? "00000000" : code.substr(1) + code.substr(0, 1);

  // A wrong answer, another challenge, an extra digit or a missing answer gives 0. A group without
  // a secret, or an unknown group, gives 99. The seven requests must leave six records.
  const std::vector<Exchange> cases = {
      {"GN=fam&CHALLENGE=4711-0815&ANSWER=" + code, "RESPONSE=1\n"},
      {"GN=fam&CHALLENGE=4711-0815&ANSWER=" + wrong, "RESPONSE=0\n"},
      {"GN=fam&CHALLENGE=4711-0816&ANSWER=" + code, "RESPONSE=0\n"},
      {"GN=fam&CHALLENGE=4711-0815&ANSWER=" + code + "0", "RESPONSE=0\n"},
      {"GN=fam&CHALLENGE=4711-0815", "RESPONSE=0\n"},
      {"GN=other&CHALLENGE=4711-0815&ANSWER=" + code, "RESPONSE=99\n"},  // no secret
      {"GN=nobody&CHALLENGE=4711-0815&ANSWER=" + code, "RESPONSE=99\n"},
  };
  ExpectAnswers("/v7/corvane/challenge.asp?", cases);
  EXPECT_EQ(Recorded("/_stand-in/challenges").size(), 6u);

  auto no_secret = testing_support::RunProgram(
      "filter-service",
      {"--accounts", (root() / "accounts.json").string(), "--challenge-code", "other", "1"});
  // Asking for a code for a group without a secret fails with exit code 1 and a message naming the
  // group.
  EXPECT_EQ(no_secret.exit_code, 1);
  EXPECT_THAT(no_secret.output, HasSubstr("group other has no secret"));
}

// SIGTERM must end the service with exit status 0 within ten seconds.
TEST_F(FilterService, StopsCleanlyOnSigterm) {
  service_.Kill(SIGTERM);
  EXPECT_EQ(service_.Wait(std::chrono::seconds(10)), 0);
}

// No service is started for these tests; each runs the program itself.
class FilterServiceStart : public MachineTest {};

// Each case replaces the accounts file, or leaves none when content is empty. It expects exit code
// 1, the file name and reason in the output, and no "listening on" line; a MASK of 1.5 is rejected
// as not an integer.
TEST_F(FilterServiceStart, RefusesABadAccountsFileNamingTheProblem) {
  const struct {
    std::string content;  // empty: no file at all
    std::string message;
  } cases[] = {
      {"", "accounts.json: cannot be opened"},
      {"{\"groups\": [}", "accounts.json: not valid JSON"},
      {R"({"groups": [{"name": "fam", "users": []}]})", "accounts.json: groups[0]: missing field \"GPW\""},
      {R"({"groups": [{"name": "fam", "GPW": "x", "users": [{"name": "kim", "MASK": 1.5}]}]})",
       "groups[0].users[0].MASK: must be an integer"},
  };
  for (const auto& c : cases) {
    auto file = root() / "accounts.json";
    std::filesystem::remove(file);
    if (!c.content.empty()) WriteFile(file, c.content);
    auto result = testing_support::RunProgram("filter-service",
                                              {"--accounts", file.string(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_THAT(result.output, HasSubstr(c.message));
    EXPECT_THAT(result.output, Not(HasSubstr("listening on")));
  }
}

// Usage errors exit with 2, --help with 0, and a log file that cannot be opened with 1.
TEST_F(FilterServiceStart, CommandLine) {
  WriteFile(root() / "accounts.json", kAccounts);
  const std::string accounts = (root() / "accounts.json").string();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"--help"}, 0, "--accounts FILE"},
      {{}, 2, "--accounts FILE is required"},
      {{"--accounts", accounts, "--bogus"}, 2, "unknown argument --bogus"},
      {{"--accounts", accounts, "--listen", "127.0.0.1"}, 2, "--listen needs ADDRESS:PORT"},
      {{"--accounts", accounts, "--listen", "127.0.0.1:70000"}, 2, "port from 0 to 65535"},
      {{"--accounts", accounts, "--log", (root() / "no/such/dir/log").string()}, 1, "cannot be opened"},
      {{"--accounts", accounts, "--challenge-code", "fam", "no spaces"}, 2, "a challenge is"},
  };
  for (const auto& c : cases) {
    auto result = testing_support::RunProgram("filter-service", c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_THAT(result.output, HasSubstr(c.output));
  }
}

// A second service on a port in use must fail rather than share the port with the first.
TEST_F(FilterService, RefusesAPortInUse) {
  // port_ is held by the fixture's running service, so the second service must exit with 1 and say
  // it cannot listen there.
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  auto second = testing_support::SpawnProgram(
      "filter-service", {"--accounts", (root() / "accounts.json").string(), "--listen", address},
      (root() / "second.out").string());
  EXPECT_EQ(second.Wait(std::chrono::seconds(10)), 1);
  EXPECT_THAT(ReadFile(root() / "second.out"), HasSubstr("cannot listen on " + address));
}

}  // namespace
