#include "serial/sysfs_ports.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavrin::usb {
namespace {

namespace fs = std::filesystem;

// A small copy of the kernel's device tree and of udev's by-id links, laid out as on a running
// system: a CDC ACM arm controller with a by-id name, a USB-serial adapter without one, a
// board's own UART and a virtual terminal, which are no USB devices.
class FakeTree {
 public:
  FakeTree() : root(fs::temp_directory_path() / ("tavrin-sysfs-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1";

    const fs::path arm = usb / "1-1";
    attributes(arm, {{"idVendor", "f00d"},
                     {"idProduct", "0a01"},
                     {"serial", "ARM-0042"},
                     {"manufacturer", "Example Robotics"},
                     {"product", "Six-joint arm controller"}});
    attributes(arm / "1-1:1.0", {{"bInterfaceClass", "02"}});
    tty("ttyACM0", arm / "1-1:1.0/tty/ttyACM0", arm / "1-1:1.0");
    link(root / "dev/serial/by-id/usb-Example_Robotics_arm_ARM-0042-if00", "../../ttyACM0");

    const fs::path adapter = usb / "1-2";
    attributes(adapter, {{"idVendor", "0BAD"}, {"idProduct", "c0de"}, {"product", "Adapter"}});
    attributes(adapter / "1-2:1.0", {{"bInterfaceClass", "ff"}});
    tty("ttyUSB0", adapter / "1-2:1.0/ttyUSB0/tty/ttyUSB0", adapter / "1-2:1.0/ttyUSB0");

    const fs::path uart = root / "sys/devices/platform/serial8250";
    attributes(uart, {{"driver_override", "(null)"}});
    tty("ttyS0", uart / "tty/ttyS0", uart);
    fs::create_directories(root / "sys/devices/virtual/tty/tty0");
    link(root / "sys/class/tty/tty0",
         fs::relative(root / "sys/devices/virtual/tty/tty0", root / "sys/class/tty"));
    // A by-id link of a device that is gone, and one pointing outside /dev.
    link(root / "dev/serial/by-id/usb-Gone_ttyACM7-if00", "../../ttyACM7");
    link(root / "dev/serial/by-id/usb-Elsewhere-if00", "../../../tmp/ttyUSB0");
  }
  ~FakeTree() { fs::remove_all(root); }

  const fs::path root;

 private:
  static void attributes(const fs::path& dir,
                         std::initializer_list<std::pair<const char*, const char*>> values) {
    fs::create_directories(dir);
    for (const auto& [name, value] : values) std::ofstream(dir / name) << value << '\n';
  }
  static void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  // The tty's class entry and its device link, both relative as the kernel makes them.
  void tty(const std::string& name, const fs::path& tty_dir, const fs::path& device) {
    fs::create_directories(tty_dir);
    link(tty_dir / "device", fs::relative(device, tty_dir));
    link(root / "sys/class/tty" / name, fs::relative(tty_dir, root / "sys/class/tty"));
  }
};

TEST(SysfsPortsTest, ListsUsbSerialDevicesWithTheirAttributesAndByIdNames) {
  const FakeTree tree;
  const auto ports = sysfsPorts(tree.root);
  ASSERT_EQ(ports.size(), 2u);

  EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].by_id, "/dev/serial/by-id/usb-Example_Robotics_arm_ARM-0042-if00");
  EXPECT_EQ(ports[0].vendor_id, 0xf00d);
  EXPECT_EQ(ports[0].product_id, 0x0a01);
  EXPECT_EQ(ports[0].serial_number, "ARM-0042");
  EXPECT_EQ(ports[0].manufacturer, "Example Robotics");
  EXPECT_EQ(ports[0].product, "Six-joint arm controller");

  // The adapter's tty sits one level further down, under its port; it has no by-id name and
  // reports no serial number or manufacturer.
  EXPECT_EQ(ports[1].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[1].by_id, "");
  EXPECT_EQ(ports[1].vendor_id, 0x0bad);
  EXPECT_EQ(ports[1].product_id, 0xc0de);
  EXPECT_EQ(ports[1].serial_number, "");
  EXPECT_EQ(ports[1].manufacturer, "");
  EXPECT_EQ(ports[1].product, "Adapter");
}

TEST(SysfsPortsTest, ATreeWithoutTtysOrWithoutSysListsNothing) {
  const fs::path empty =
      fs::temp_directory_path() / ("tavrin-sysfs-empty-" + std::to_string(::getpid()));
  fs::create_directories(empty / "sys/class");
  EXPECT_TRUE(sysfsPorts(empty).empty());
  EXPECT_TRUE(sysfsPorts(empty / "missing").empty());
  fs::remove_all(empty);
}

}  // namespace
}  // namespace tavrin::usb
