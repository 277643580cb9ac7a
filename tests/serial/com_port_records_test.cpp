/*
 * Feeds Windows device records as plain strings, so the checks need no attached device.
 * parseUsbInstanceId takes one instance id apart, or gives no value when it names no USB device;
 * portsFromRecords filters and orders whole records, taking the serial number of a composite
 * interface from the parent's id.
 */
#include "serial/com_port_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::usb {
namespace {

TEST(ComPortRecordsTest, InstanceIdsGiveVendorProductAndSerialWhereTheDeviceHasOne) {
  struct Case {
    const char* id;
    bool usb;
    uint16_t vendor;
    uint16_t product;
    const char* serial;
    bool composite;
  };
  // Where usb is false the later columns are fillers and are not compared. PID_0A has two digits
  // in place of four and XYZW is not hexadecimal; each must give no value at all, not a
  // half-filled result.
  const Case cases[] = {
      {"USB\\VID_F00D&PID_0A01\\ARM-0042", true, 0xf00d, 0x0a01, "ARM-0042", false},
      // No serial number reported: Windows makes up an instance part with '&' in it.
      {"USB\\VID_F00D&PID_0A01\\5&1A2B3C4D&0&2", true, 0xf00d, 0x0a01, "", false},
      // An interface of a composite device: its serial number is the parent's.
      {"USB\\VID_F00D&PID_0A02&MI_00\\6&2C9B6B1&0&0000", true, 0xf00d, 0x0a02, "", true},
      // A USB-serial adapter's own bus driver names vendor and product its own way.
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", true, 0x0403, 0x6001, "", false},
      {"ACPI\\PNP0501\\1", false, 0, 0, "", false},
      {"USB\\VID_F00D&PID_0A\\X", false, 0, 0, "", false},
      {"USB\\VID_XYZW&PID_0A01\\X", false, 0, 0, "", false},
      {"", false, 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto usb = parseUsbInstanceId(c.id);
    // A mismatch has to end the test here, because the checks below dereference the optional.
    ASSERT_EQ(usb.has_value(), c.usb);
    if (!usb) continue;
    EXPECT_EQ(usb->vendor_id, c.vendor);
    EXPECT_EQ(usb->product_id, c.product);
    EXPECT_EQ(usb->serial_number, c.serial);
    EXPECT_EQ(usb->composite_interface, c.composite);
  }
}

TEST(ComPortRecordsTest, OnlyUsbComPortsAreListedInOrderWithTheParentsSerialForAnInterface) {
  // COM7 comes before COM3 here so that the result shows the ordering. LPT1 has a well-formed USB
  // id and drops out for its device name alone, COM1 for its ACPI id.
  const std::vector<ComPortRecord> records = {
      {"COM7", "USB\\VID_F00D&PID_0A02&MI_02\\6&2C9B6B1&0&0002", "USB\\VID_F00D&PID_0A02\\ARM-0007",
       "Arm controller"},
      {"COM1", "ACPI\\PNP0501\\1", "ACPI\\HID", ""},
      {"LPT1", "USB\\VID_F00D&PID_0A01\\PRINTER", "", ""},
      {"COM3", "USB\\VID_F00D&PID_0A01\\ARM-0042", "USB\\ROOT_HUB30\\4&1&0", "Six-joint arm"},
  };
  const auto ports = portsFromRecords(records);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].device, "COM3");
  EXPECT_EQ(ports[0].vendor_id, 0xf00d);
  EXPECT_EQ(ports[0].product_id, 0x0a01);
  EXPECT_EQ(ports[0].serial_number, "ARM-0042");
  EXPECT_EQ(ports[0].product, "Six-joint arm");
  EXPECT_EQ(ports[0].by_id, "");
  EXPECT_EQ(ports[1].device, "COM7");
  EXPECT_EQ(ports[1].product_id, 0x0a02);
  EXPECT_EQ(ports[1].serial_number, "ARM-0007");
}

}  // namespace
}  // namespace tavrin::usb
