/*
 * Checks that the counters remember which command arrived first and that the printed report names
 * it, with no such line before anything arrived.
 */
#include "sim/sim_counters.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavrin::sim {
namespace {

namespace command = usb::command;

TEST(SimCountersTest, TheFirstFrameReceivedIsRecordedAndPrintedByName) {
  SimCounters counters;
  std::ostringstream before;
  printCounters(before, counters, 1);
  EXPECT_EQ(before.str().find("first received"), std::string::npos);

  // HomeAll between two EmergencyStops: the count for EmergencyStop must be 2, not the 3 frames
  // received in all.
  counters.countReceived(command::EmergencyStop);
  counters.countReceived(command::HomeAll);
  counters.countReceived(command::EmergencyStop);
  EXPECT_EQ(counters.first_received.load(), command::EmergencyStop);
  EXPECT_EQ(counters.receivedOf(command::EmergencyStop), 2u);
  std::ostringstream after;
  printCounters(after, counters, 1);
  EXPECT_NE(after.str().find("  first received: EmergencyStop\n"), std::string::npos)
      << after.str();
}

}  // namespace
}  // namespace tavrin::sim
