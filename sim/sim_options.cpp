/*
 * Parses the simulator's command line through a table that pairs each option name with a function
 * that checks its text and stores the value. The parser splits an argument into name and value,
 * finds the table entry and lets its function write into the options. An empty string from that
 * function means success; other text becomes the end of the error message. Parsing stops at the
 * first error or help request, so options stored before that point stay set in the result. A new
 * option needs a table entry, a field in SimOptions and a line in the help text.
 */
#include "sim/sim_options.h"

#include <charconv>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrin::sim {
namespace {

// These limits are repeated as digits in the error messages below, so change both together.
constexpr double kMaxRateHz = 10000.0;
constexpr uint32_t kMaxDelayUs = 10'000'000;

// Accepts the text only when the whole of it is one number in T's range. "250" parses, while
// "250x", " 250", "+250" and an empty text give nullopt, and so does a minus sign when T is
// unsigned.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Option {
  std::string_view name;
  bool takes_value;
  // Stores the value; returns an error message or an empty string.
  std::function<std::string(std::string_view, SimOptions&)> store;
};

// Returns a function that outlives this call, so the member pointer is captured by value. The
// pointer names a field, not an object; the options to write to arrive with each call.
std::function<std::string(std::string_view, SimOptions&)> fraction(double SimOptions::* field) {
  return [field](std::string_view text, SimOptions& o) -> std::string {
    const auto value = number<double>(text);
    // The range test is written as a negated "inside" check because from_chars also accepts "nan".
    // Every comparison with NaN is false, so this form rejects it, where "< 0 or > 1" would let it
    // through.
    if (!value || !(*value >= 0.0 && *value <= 1.0)) return "must be a fraction from 0 to 1";
    o.*field = *value;
    return {};
  };
}

// The lowest allowed rate also picks the message. With 1e-9, as for --rate, a 0 is refused; with
// 0.0, as for --gripper-rate, it is accepted and turns that stream off.
std::function<std::string(std::string_view, SimOptions&)> rate(double SimOptions::* field,
                                                               double lowest) {
  return [field, lowest](std::string_view text, SimOptions& o) -> std::string {
    const auto value = number<double>(text);
    if (!value || !(*value >= lowest && *value <= kMaxRateHz)) {
      return lowest > 0.0 ? "must be a rate in Hz above 0, at most 10000"
                          : "must be a rate in Hz from 0 to 10000";
    }
    o.*field = *value;
    return {};
  };
}

// Fills an optional field, which stays empty when the option is not given. Zero is refused, and
// the upper bound of 1e6 also keeps out "inf".
std::function<std::string(std::string_view, SimOptions&)> seconds(
    std::optional<double> SimOptions::* field) {
  return [field](std::string_view text, SimOptions& o) -> std::string {
    const auto value = number<double>(text);
    if (!value || !(*value > 0.0 && *value <= 1e6)) return "must be a number of seconds above 0";
    o.*field = *value;
    return {};
  };
}

// Built on the first call and constant afterwards, so pointers to its entries stay valid for the
// rest of the program.
const std::vector<Option>& options() {
  static const std::vector<Option> table{
      {"--link", true,
       [](std::string_view text, SimOptions& o) -> std::string {
         // Reached with an empty text by "--link=" or by an empty argument after --link.
         if (text.empty()) return "must be a path";
         o.link = text;
         return {};
       }},
      {"--rate", true, rate(&SimOptions::rate_hz, 1e-9)},
      {"--gripper-rate", true, rate(&SimOptions::gripper_rate_hz, 0.0)},
      {"--drop", true, fraction(&SimOptions::drop)},
      {"--corrupt", true, fraction(&SimOptions::corrupt)},
      {"--delay-us", true,
       [](std::string_view text, SimOptions& o) -> std::string {
         const auto value = number<uint32_t>(text);
         // Text such as "-1" or "5000000000" already fails to parse as 32 bits; the second test
         // catches what fits but exceeds ten seconds, such as 10000001.
         if (!value || *value > kMaxDelayUs) return "must be microseconds from 0 to 10000000";
         o.delay_us = *value;
         return {};
       }},
      {"--silent", false,
       [](std::string_view, SimOptions& o) -> std::string {
         o.silent = true;
         return {};
       }},
      {"--hand-guided", false,
       [](std::string_view, SimOptions& o) -> std::string {
         o.hand_guided = true;
         return {};
       }},
      {"--stop-reading-after", true, seconds(&SimOptions::stop_reading_after_s)},
      {"--controller-requests", true, seconds(&SimOptions::controller_requests_s)},
      {"--seed", true,
       [](std::string_view text, SimOptions& o) -> std::string {
         const auto value = number<uint64_t>(text);
         if (!value) return "must be a whole number from 0 to 2^64-1";
         o.seed = *value;
         return {};
       }},
  };
  return table;
}

}  // namespace

// Works from left to right, so a repeated option keeps its last value. A help request returns at
// once, and arguments after it are not checked.
ParsedOptions parseOptions(std::span<const char* const> args) {
  ParsedOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    const size_t equals = arg.find('=');
    // Without an equals sign, find gives npos and substr returns the whole argument. "--rate=500"
    // splits into "--rate" and "500".
    const std::string_view name = arg.substr(0, equals);
    const Option* option = nullptr;
    for (const Option& candidate : options()) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) {
      parsed.error = "unknown option '" + std::string(arg) + "'";
      return parsed;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      // Even "--silent=" is refused, since the test is for the equals sign and not for a value
      // after it.
      if (!option->takes_value) {
        parsed.error = std::string(name) + " takes no value";
        return parsed;
      }
      // Only the first equals sign splits, so a path such as "a=b" survives in "--link=a=b".
      value = arg.substr(equals + 1);
    } else if (option->takes_value) {
      if (i + 1 == args.size()) {
        parsed.error = std::string(name) + " needs a value";
        return parsed;
      }
      // Takes the next argument as it stands and steps past it, even when it begins with dashes:
      // "--link --silent" stores "--silent" as the path.
      value = args[++i];
    }
    // A flag gets an empty value here, which its function ignores.
    if (std::string problem = option->store(value, parsed.options); !problem.empty()) {
      parsed.error = std::string(name) + " '" + std::string(value) + "': " + problem;
      return parsed;
    }
  }
  return parsed;
}

// The defaults and ranges in this text are typed by hand, so they must follow changes to
// SimOptions and to the limits above.
std::string helpText() {
  return R"(Usage: tavrin-sim [options]

A simulated arm controller on a pseudo-terminal. It prints the device path on the first line
of output, streams ArmStatus and GripperStatus, simulates six joints and the gripper, answers
every request with an Ack and its response, and prints its counters when it ends (SIGINT or
SIGTERM). Point Config.device (or --device of the examples) at the printed path or at --link.

Options:
  --link PATH                 also make a symlink to the device at PATH (replacing an old
                              symlink there); removed at exit
  --rate HZ                   ArmStatus frames per second (default 1000)
  --gripper-rate HZ           GripperStatus frames per second, 0 for none (default 100)
  --drop P                    lose this fraction of frames in each direction (default 0)
  --corrupt P                 flip one bit in this fraction of bytes in each direction
                              (default 0)
  --delay-us N                wait N microseconds before each answer to a request (default 0)
  --silent                    never answer requests (telemetry still flows)
  --hand-guided               while no session is open, the arm moves by itself along a
                              smooth scripted path (slow sines about its rest pose, the
                              gripper opening and closing), as a hand moves a leader arm;
                              a session takes it over as usual
  --stop-reading-after S      stop reading the device S seconds after start, as hung firmware
                              would, so that the host's writes back up
  --controller-requests S     every S seconds send a controller-originated request
                              (Request620D) and check that the host acknowledges it
  --seed N                    seed of the fault injection (default: drawn at random and
                              printed with the counters)
  -h, --help                  show this text

ArmStatus.mode: 0 idle (no session), 1 enabled, 2 homing, 3 emergency stop.
Response status: 0 ok, 1 bad joint id or mode, 2 no session, 3 emergency stop active,
4 request not supported. Motor device status: 0 ok, 1 emergency stop.
)";
}

}  // namespace tavrin::sim
