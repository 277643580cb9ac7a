/*
 * Runs the option parser over tables of argument lists. Good lists must give no error and fill the
 * options as each case's own check expects, bad ones must give exactly the listed message, and
 * help is tested apart because it takes precedence over other arguments.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tavrin::sim {
namespace {

// Lists start at the first option, with no program name before it. Taking the vector by value lets
// a test pass a braced list directly.
ParsedOptions parse(std::vector<const char*> args) {
  return parseOptions(args);
}

struct GoodCase {
  const char* where;
  std::vector<const char*> args;
  // Looks only at the fields its case is about; the defaults case covers the untouched ones.
  std::function<void(const SimOptions&)> check;
};

const GoodCase kGoodCases[] = {
    {"defaults",
     {},
     [](const SimOptions& o) {
       EXPECT_EQ(o.rate_hz, 1000.0);
       EXPECT_EQ(o.gripper_rate_hz, 100.0);
       EXPECT_EQ(o.drop, 0.0);
       EXPECT_EQ(o.corrupt, 0.0);
       EXPECT_EQ(o.delay_us, 0u);
       EXPECT_FALSE(o.silent);
       EXPECT_FALSE(o.hand_guided);
       EXPECT_FALSE(o.stop_reading_after_s);
       EXPECT_FALSE(o.controller_requests_s);
       EXPECT_FALSE(o.seed);
       EXPECT_TRUE(o.link.empty());
     }},
    {"separate values",
     {"--link", "/tmp/arm", "--rate", "250", "--gripper-rate", "0", "--drop", "0.05"},
     [](const SimOptions& o) {
       EXPECT_EQ(o.link, "/tmp/arm");
       EXPECT_EQ(o.rate_hz, 250.0);
       // Zero is a valid gripper rate, whereas --rate refuses it in the bad cases below.
       EXPECT_EQ(o.gripper_rate_hz, 0.0);
       // Compared exactly: the parsed text must give the same double as the literal.
       EXPECT_EQ(o.drop, 0.05);
     }},
    {"joined values",
     {"--corrupt=0.01", "--delay-us=1500", "--stop-reading-after=2.5", "--controller-requests=0.5",
      "--seed=42"},
     [](const SimOptions& o) {
       EXPECT_EQ(o.corrupt, 0.01);
       EXPECT_EQ(o.delay_us, 1500u);
       EXPECT_EQ(o.stop_reading_after_s, 2.5);
       EXPECT_EQ(o.controller_requests_s, 0.5);
       EXPECT_EQ(o.seed, 42u);
     }},
    {"a flag", {"--silent"}, [](const SimOptions& o) { EXPECT_TRUE(o.silent); }},
    {"hand-guided", {"--hand-guided"}, [](const SimOptions& o) { EXPECT_TRUE(o.hand_guided); }},
};

TEST(SimOptions, GoodArgumentsFillTheOptions) {
  for (const auto& c : kGoodCases) {
    SCOPED_TRACE(c.where);
    const ParsedOptions parsed = parse(c.args);
    // An EXPECT, so after a refusal the check still runs and its mismatches are reported beside
    // the message.
    EXPECT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.help);
    c.check(parsed.options);
  }
}

struct BadCase {
  std::vector<const char*> args;
  const char* error;
};

// Several values sit where a loose parser would slip. "nan" compares false with both bounds, so
// testing only for below 0 or above 1 would let it in. "2s" begins with a valid number, so the
// whole text has to be consumed. A seed of "-1" must be refused, not wrapped to 2^64-1.
const BadCase kBadCases[] = {
    {{"--speed", "3"}, "unknown option '--speed'"},
    {{"--rate"}, "--rate needs a value"},
    {{"--rate", "0"}, "--rate '0': must be a rate in Hz above 0, at most 10000"},
    {{"--rate", "fast"}, "--rate 'fast': must be a rate in Hz above 0, at most 10000"},
    {{"--gripper-rate", "-1"}, "--gripper-rate '-1': must be a rate in Hz from 0 to 10000"},
    {{"--drop", "1.5"}, "--drop '1.5': must be a fraction from 0 to 1"},
    {{"--corrupt", "nan"}, "--corrupt 'nan': must be a fraction from 0 to 1"},
    {{"--delay-us", "-3"}, "--delay-us '-3': must be microseconds from 0 to 10000000"},
    {{"--stop-reading-after", "0"},
     "--stop-reading-after '0': must be a number of seconds above 0"},
    {{"--controller-requests", "2s"},
     "--controller-requests '2s': must be a number of seconds above 0"},
    {{"--silent=yes"}, "--silent takes no value"},
    {{"--hand-guided=1"}, "--hand-guided takes no value"},
    {{"--link="}, "--link '': must be a path"},
    {{"--seed", "-1"}, "--seed '-1': must be a whole number from 0 to 2^64-1"},
};

TEST(SimOptions, BadArgumentsGiveOneLineNamingTheProblem) {
  for (const auto& c : kBadCases) {
    // Needs at least one argument in each case. Cases that share an option share this trace, and
    // the expected message tells them apart.
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(parse(c.args).error, c.error);
  }
}

TEST(SimOptions, HelpWinsAndExplainsEveryOption) {
  // The unknown --bogus comes after --help and must not cancel it.
  EXPECT_TRUE(parse({"--rate", "5", "--help", "--bogus"}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  for (const char* option :
       {"--link", "--rate", "--gripper-rate", "--drop", "--corrupt", "--delay-us", "--silent",
        "--hand-guided", "--stop-reading-after", "--controller-requests", "--seed", "--help"}) {
    EXPECT_NE(helpText().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace tavrin::sim
